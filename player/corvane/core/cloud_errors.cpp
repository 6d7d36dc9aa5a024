/*
 * Maps the library's numeric error codes to short texts for its log lines. Cloud_GetErr zeroes the
 * caller's buffer, then scans a fixed table and copies the text of the matching row. An unknown
 * code gets a fixed fallback text instead. A text too long for the buffer is replaced by a length
 * warning rather than cut.
 */
#include "corvane/core/cloud_errors.h"

#include <cstdio>
#include <cstring>

namespace {

// One table row. Several codes share the same text, and a code is found by linear search through
// the table.
struct ErrText {
    uint32_t code;
    const char* text;
};

constexpr ErrText kTexts[] = {
    {0x700001, "Malloc error!\n"},       {0x701001, "Malloc error!\n"},
    {0x700010, "Creat Thread error!\n"}, {0x703010, "Creat Thread error!\n"},
    {0x700011, "Creat Sem error!\n"},    {0x700013, "Create work queue error\n"},
    {0x701002, "Assert error!\n"},       {0x701014, "Create work error\n"},
    {0x701020, "Socket open error\n"},   {0x701520, "Socket open error\n"},
    {0x703020, "Socket open error\n"},   {0x701125, "Socket send error\n"},
    {0x701225, "Socket send error\n"},   {0x701325, "Socket send error\n"},
    {0x701525, "Socket send error\n"},   {0x701625, "Socket send error\n"},
    {0x702225, "Socket send error\n"},   {0x701126, "Sock receive error\n"},
    {0x701226, "Sock receive error\n"},  {0x703015, "Create delay work error\n"},
};

} // namespace

void Cloud_GetErr(uint32_t code, char* out) {
    if (!out)
        return;
    // The whole buffer is zeroed first, so the result is always terminated and every byte after
    // the text is zero.
    std::memset(out, 0, CLOUD_ERR_TEXT_SIZE);
    for (const ErrText& e : kTexts) {
        if (e.code == code) {
            if (std::strlen(e.text) >= CLOUD_ERR_TEXT_SIZE)
                std::snprintf(out, CLOUD_ERR_TEXT_SIZE, "%s", "Cloud_GetErr() len err!\n");
            else
                std::snprintf(out, CLOUD_ERR_TEXT_SIZE, "%s", e.text);
            return;
        }
    }
    std::snprintf(out, CLOUD_ERR_TEXT_SIZE, "line:%d\n", 400);
}
