// What applications of DirectShow include: interfaces, ids, formats, codes,
// events and the media-type helpers.
#pragma once

#include "win/dshow/errors.h"
#include "win/dshow/events.h"
#include "win/dshow/formats.h"
#include "win/dshow/interfaces.h"
#include "win/dshow/mtype.h"
#include "win/dshow/uuids.h"
