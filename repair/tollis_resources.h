#pragma once

namespace tollis {
// Registers the tool's style sheets and pictures with Qt's resource system (once).
void initTollisResources();
} // namespace tollis
