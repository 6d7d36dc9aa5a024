// Percent-unescaping of the back URLs that arrive inside the start URL.
#pragma once

#include <cstddef>
#include <cstdint>

struct CloudInstance;

// Rewrites text in place, escape by escape in a fixed order, each until it no longer
// occurs; %25 comes last, so "%2520" becomes "%20" and stays so. 0, or 1 when text
// is missing or longer than maxLength characters.
int Cloud_TranslateUrl(CloudInstance* instance, char* text, uint32_t maxLength);

// The start URL or its query as it may be logged: every secret value (url_secrets.h)
// becomes "***". out holds size bytes; a longer text is cut.
void Cloud_MaskUrlSecrets(const char* url, char* out, uint32_t size);
