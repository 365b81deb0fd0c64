// The video format of an ancillary stream from the framework's rate, line and
// scan codes, and the number of fields one RIFF record covers.
#pragma once

#include <cstdint>

#include "vlx/VideoFormat.h"

// Rate codes 1-8 (60, 59.94, 50, 30, 29.97, 25, 24, 23.98), line codes 1, 2, 4,
// 6 (525, 625, 1080, 720; bit 16 marks 1440 x 1080 and is ignored), scan 1
// progressive, 2 interlaced. 255 for any other combination.
VideoFormat AncVideoFormatCode(int32_t rate, int32_t lines, int32_t scan);

// 14 for the standard-definition interlaced formats (codes 0 and 1), else 10.
int AncFieldsPerRecord(VideoFormat code);
