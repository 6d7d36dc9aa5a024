// Percent-unescaping of the back URLs that arrive inside the start URL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

struct CloudInstance;

// Rewrites text in place, escape by escape in a fixed order, each until it no longer
// occurs; %25 comes last, so "%2520" becomes "%20" and stays so. 0, or 1 when text
// is missing or longer than maxLength characters.
int Cloud_TranslateUrl(CloudInstance* instance, char* text, uint32_t maxLength);

// The start URL or its query as it may be logged: whatever follows "UserToken=",
// "Password=" or "PlayToken=" up to the next "&" becomes "***", wherever the name
// stands (also as the end of a longer key). out holds size bytes; a longer text is cut.
void Cloud_MaskUrlSecrets(const char* url, char* out, uint32_t size);

// Each secret value in text[0, length): whatever follows "UserToken=", "Password=" or
// "PlayToken=" up to the next "&", wherever the name stands; found(offset, length).
void Cloud_ForEachUrlSecret(const char* text, size_t length, const std::function<void(size_t, size_t)>& found);
