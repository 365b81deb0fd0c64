// Presenting through a shared memory segment (MIT-SHM) when the server is on
// this machine: the damaged rows are copied into the segment and the server
// reads them from there, instead of every pixel going through the socket.
// The segment is private to this process and the server: made 0600 under
// IPC_PRIVATE and marked for removal as soon as the server has attached it, so
// nothing else can attach it and it goes when both let go.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <cstdlib>
#include <cstring>

#include "../../gdi/gdi_internal.h"
#include "x11.h"

namespace vlx::ui::x11 {

void X11::ShmRelease() {
  if (shmSeg_) xcb_shm_detach(c_, shmSeg_);
  if (shmAddr_) shmdt(shmAddr_);
  shmSeg_ = 0;
  shmAddr_ = nullptr;
  shmSize_ = 0;
  shmBusy_ = false;
}

bool X11::ShmReserve(size_t bytes) {
  if (shmState_ == ShmState::Off) return false;
  if (shmState_ == ShmState::Unknown) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_shm_id);
    shmState_ = ext && ext->present ? ShmState::On : ShmState::Off;
    if (shmState_ == ShmState::Off) return false;
  }
  if (shmAddr_ && shmSize_ >= bytes) return true;
  ShmRelease();
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) {
    shmState_ = ShmState::Off;
    return false;
  }
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    shmState_ = ShmState::Off;
    return false;
  }
  const xcb_shm_seg_t seg = xcb_generate_id(c_);
  // The server on another machine (or refusing) answers with an error:
  // presenting then goes through the socket.
  xcb_generic_error_t* error = xcb_request_check(c_, xcb_shm_attach_checked(c_, seg, static_cast<uint32_t>(id), 1));
  shmctl(id, IPC_RMID, nullptr);
  if (error) {
    std::free(error);
    shmdt(addr);
    shmState_ = ShmState::Off;
    return false;
  }
  shmSeg_ = seg;
  shmAddr_ = static_cast<uint8_t*>(addr);
  shmSize_ = bytes;
  return true;
}

bool X11::ShmPut(xcb_drawable_t to, const vlx::gdi::Surface& buffer, const cairo_region_t* area) {
  if (!ShmReserve(static_cast<size_t>(buffer.width) * static_cast<size_t>(buffer.height) * 4)) return false;
  // The server reads the segment after the request; what it has not read yet
  // must not be written over.
  if (shmBusy_) std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  size_t offset = 0;
  for (int i = 0; i < cairo_region_num_rectangles(area); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(area, i, &r);
    const size_t rowBytes = static_cast<size_t>(r.width) * 4;
    for (int k = 0; k < r.height; ++k)
      std::memcpy(shmAddr_ + offset + static_cast<size_t>(k) * rowBytes, buffer.Row(r.y + k) + r.x, rowBytes);
    xcb_shm_put_image(c_, to, gc_, static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height), 0, 0,
                      static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height), static_cast<int16_t>(r.x),
                      static_cast<int16_t>(r.y), screen_->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, shmSeg_,
                      static_cast<uint32_t>(offset));
    offset += rowBytes * static_cast<size_t>(r.height);
  }
  shmBusy_ = true;
  return true;
}

}  // namespace vlx::ui::x11
