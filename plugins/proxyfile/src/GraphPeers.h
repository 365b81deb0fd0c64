// The muxer's and the timecode source's interfaces, as the proxy file's graph
// uses them.
#pragma once

#include "vlx/IProxyMeta.h"
#include "vlx/ITimecodeSourceConfig.h"
