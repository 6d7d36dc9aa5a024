// Fuzz body of the configuration reader: Config/QuillonConfig.ini is written by hand
// by whoever deploys the programs, so reading a value from it must hold up whatever
// the file holds.
#pragma once

#include <cstddef>
#include <cstdint>

// False when an invariant of the reader does not hold for these bytes.
bool configValueFuzzContents(const uint8_t* data, size_t size);
