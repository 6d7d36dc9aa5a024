#include "qvclient/library_state.h"

#include "qvclient/qvmonitor_client.h"

#include <spdlog/logger.h>

namespace qvclient {

LibraryState::~LibraryState() {
    // A host that unloads without qvclient_cleanup leaves the io thread running, and
    // one that cleaned up from a callback leaves it on its way out: either way it must
    // end before the io context, the logger and the library's code go away.
    if (ioThread.joinable()) {
        io.stop();
        if (ioThread.get_id() == std::this_thread::get_id())
            ioThread.detach();
        else
            ioThread.join();
    }
    callbacks.reset();
    client.reset();
}

LibraryState& libraryState() {
    static LibraryState state;
    return state;
}

int32_t nextSequence() { return ++libraryState().sequence; }

} // namespace qvclient
