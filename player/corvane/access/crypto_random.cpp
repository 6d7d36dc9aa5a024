/*
 * Hands out random bytes from the kernel's getrandom, or from a test source held in an atomic
 * pointer that each Crypt_Random call reads once.
 */
#include "corvane/access/crypto_random.h"

#include <sys/random.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<CryptRandomSource> g_source{nullptr};

int systemRandom(uint8_t* out, uint32_t length) {
    uint32_t filled = 0;
    // getrandom may return fewer bytes than asked or fail with EINTR, so the loop retries until
    // length is filled; any other error gives 1.
    while (filled < length) {
        const ssize_t got = getrandom(out + filled, length - filled, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return 1;
        }
        filled += static_cast<uint32_t>(got);
    }
    return 0;
}

} // namespace

int Crypt_Random(uint8_t* out, uint32_t length) {
    if (!out && length)
        return 1;
    const CryptRandomSource source = g_source.load();
    return source ? source(out, length) : systemRandom(out, length);
}

void Crypt_SetRandomSource(CryptRandomSource source) { g_source.store(source); }
