// Whether an ancillary RIFF file holds anything recorded: the records of a
// run whose frames yielded no packet hold only their field lists, and such a
// file must not take the place of an earlier output.
#pragma once

#include <string>

namespace ancrecord {

// True when some record of the file (the layout of nerridge/Nerridge.h)
// holds an ANC packet or a VBI line. False with *error empty when none does
// (or there is no file); false with *error set when the file cannot be read.
bool HoldsAPacket(const std::string& path, std::string* error);

}  // namespace ancrecord
