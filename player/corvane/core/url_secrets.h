// Which start parameters are secrets, and where their values stand in a URL or
// query text: the one rule that every log line and report that shows the start URL,
// its query or the access frames goes by. It depends on nothing, so the player front
// masks with the very same rule as the streaming library.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

// True for a parameter name whose value is never shown: a password ("password",
// "passwd", "...pwd"), a token (any name holding "token"), a PIN ("pin" or a name
// ending in it), a credential ("credential"), a certificate ("cert") or a key or
// secret (ending in "key", or holding "secret"); letter case does not matter.
bool Cloud_IsSecretName(std::string_view name);

// Each secret value in text: found(offset, length) for whatever follows "<name>="
// up to the next "&" when <name> is a secret name. A name is what stands before the
// "=" back to the previous "&", "?" or "=", so a secret pair is found also after "?"
// and in the query of a URL carried in a value, plain ("ExitBack=http://h/b?token=t")
// or percent-escaped, once or more ("ExitBack=http%3a%2f%2fh%2fb%3ftoken%3dt", or
// "%253ftoken%253dt" when the carrier escaped it again), whose secret ends at the
// next "&" or "&" escaped no deeper than its "=" ("%26", "%2526", ...).
void Cloud_ForEachUrlSecret(std::string_view text, const std::function<void(size_t, size_t)>& found);

// text with every secret value replaced by "***".
std::string Cloud_MaskedUrl(std::string_view text);
