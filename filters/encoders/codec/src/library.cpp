// The FFmpeg libraries are set up once per process, whichever encoder asks first.
#include "library.h"

#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace vlx::codec::detail {

void PrepareCodecLibrary() {
  static std::once_flag once;
  std::call_once(once, [] { av_log_set_level(AV_LOG_ERROR); });
}

}  // namespace vlx::codec::detail
