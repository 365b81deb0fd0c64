// Back buffers in shared memory (MIT-SHM) when the server is on this
// machine: the window core paints straight into a segment the server has
// attached, and presenting asks the server to read the damaged rectangles
// from there, so no pixel is copied on our side or sent through the socket.
// A segment is private to this process and the server: made 0600 under
// IPC_PRIVATE and marked for removal as soon as the server has attached it,
// so nothing else can attach it and it goes when both let go.
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>

#include <cstdlib>

#include "../../gdi/surface.h"
#include "x11.h"

namespace vlx::ui::x11 {

namespace {

// What a buffer made here carries: its segment, detached with the buffer.
struct Segment {
  xcb_connection_t* c;
  const bool* lost;
  xcb_shm_seg_t seg;
  void* addr;
  bool read = false;  // the server has read it once
};

const cairo_user_data_key_t kSegmentKey{};

void Release(void* data) {
  auto* s = static_cast<Segment*>(data);
  // Requests run in order: what was asked to read the segment before is done
  // before the server lets it go.
  if (!*s->lost) {
    xcb_shm_detach(s->c, s->seg);
    xcb_flush(s->c);
  }
  shmdt(s->addr);
  delete s;
}

}  // namespace

bool X11::ShmAvailable() {
  if (shmState_ == ShmState::Unknown) {
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c_, &xcb_shm_id);
    shmState_ = ext && ext->present ? ShmState::On : ShmState::Off;
  }
  return shmState_ == ShmState::On;
}

std::shared_ptr<vlx::gdi::Surface> X11::NewBuffer(HWND, int width, int height) {
  if (lost_ || !directPut_ || !ShmAvailable() || width <= 0 || height <= 0) return nullptr;
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
  if (stride != width * 4) return nullptr;
  const size_t bytes = static_cast<size_t>(stride) * static_cast<size_t>(height);
  const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (id < 0) return nullptr;
  void* addr = shmat(id, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {
    shmctl(id, IPC_RMID, nullptr);
    return nullptr;
  }
  const xcb_shm_seg_t seg = xcb_generate_id(c_);
  // The server on another machine (or refusing) answers with an error: the
  // core then makes its own buffers and presenting goes through the socket.
  xcb_generic_error_t* error = xcb_request_check(c_, xcb_shm_attach_checked(c_, seg, static_cast<uint32_t>(id), 1));
  shmctl(id, IPC_RMID, nullptr);
  if (error) {
    std::free(error);
    shmdt(addr);
    shmState_ = ShmState::Off;
    return nullptr;
  }
  cairo_surface_t* image =
      cairo_image_surface_create_for_data(static_cast<unsigned char*>(addr), CAIRO_FORMAT_ARGB32, width, height, stride);
  auto* segment = new Segment{c_, &lost_, seg, addr};
  if (cairo_surface_status(image) != CAIRO_STATUS_SUCCESS ||
      cairo_surface_set_user_data(image, &kSegmentKey, segment, &Release) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    Release(segment);
    return nullptr;
  }
  return std::make_shared<vlx::gdi::Surface>(image, 32);
}

bool X11::ShmPut(xcb_drawable_t to, const vlx::gdi::Surface& buffer, const cairo_region_t* area) {
  auto* segment = static_cast<Segment*>(cairo_surface_get_user_data(buffer.surface, &kSegmentKey));
  if (!segment) return false;
  for (int i = 0; i < cairo_region_num_rectangles(area); ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(area, i, &r);
    xcb_shm_put_image(c_, to, gc_, static_cast<uint16_t>(buffer.width), static_cast<uint16_t>(buffer.height),
                      static_cast<uint16_t>(r.x), static_cast<uint16_t>(r.y), static_cast<uint16_t>(r.width),
                      static_cast<uint16_t>(r.height), static_cast<int16_t>(r.x), static_cast<int16_t>(r.y),
                      screen_->root_depth, XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment->seg, 0);
  }
  // The server's first read of a new segment brings its pages in, which can
  // take a while: the window's first picture waits for it, so the input that
  // follows does not.
  if (!segment->read) {
    segment->read = true;
    std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
  }
  return true;
}

}  // namespace vlx::ui::x11
