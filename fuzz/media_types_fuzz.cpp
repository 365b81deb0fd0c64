// Media types offered to the pins of our filters (sources, encoders, the
// muxer and the storyboard generator): every filter library is
// registered in a scratch machine folder and its filter created by class id,
// as a graph would; each input then offers one media type (major type,
// subtype, format type and format block from the bytes) to one pin through
// IPin::QueryAccept. A pin may refuse anything; it may not crash or read
// outside the format block.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "scratch_machine.h"
#include "vlx/ProxyMediaTypes.h"
#include "win/comobj.h"
#include "win/comptr.h"
#include "win/dshow/dshow.h"
#include "win/machine.h"
#include "win/objbase.h"

namespace {

std::vector<CComPtr<IBaseFilter>>& Filters() {
  static auto* filters = new std::vector<CComPtr<IBaseFilter>>();
  return *filters;
}

std::vector<CComPtr<IPin>>& Pins() {
  static auto* pins = new std::vector<CComPtr<IPin>>();
  return *pins;
}

GUID Pick(const GUID* table, size_t count, uint8_t selector, const uint8_t* raw) {
  if (selector % (count + 1) < count) return table[selector % (count + 1)];
  GUID g;
  std::memcpy(&g, raw, sizeof g);  // any other GUID
  return g;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  vlxfuzz::UseScratchMachineFolder();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  std::stringstream libraries(VLX_FUZZ_FILTER_LIBRARIES);
  std::string path;
  while (std::getline(libraries, path, ':')) {
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    auto reg = lib ? reinterpret_cast<HRESULT (*)()>(::dlsym(lib, "DllRegisterServer")) : nullptr;
    if (!reg || FAILED(reg())) {
      std::fprintf(stderr, "cannot register %s\n", path.c_str());
      std::abort();
    }
  }
  for (const auto& f : vlx::com::ListRegisteredFilters()) {
    CComPtr<IBaseFilter> filter;
    if (FAILED(CoCreateInstance(f.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, filter.out()))) {
      std::abort();
    }
    CComPtr<IEnumPins> pins;
    filter->EnumPins(&pins);
    IPin* pin = nullptr;
    while (pins->Next(1, &pin, nullptr) == S_OK) {
      Pins().emplace_back();
      Pins().back().Attach(pin);
    }
    Filters().push_back(filter);
  }
  if (Pins().empty()) std::abort();
  return 0;
}

// Input: pin selector, major, subtype and format-type selectors, flags, 48
// bytes of raw GUIDs, then the format block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  constexpr size_t kHead = 5 + 48;
  if (size < kHead) return 0;
  static const GUID kMajors[] = {MEDIATYPE_Video, MEDIATYPE_Audio, MEDIATYPE_Stream, MEDIATYPE_Timecode};
  static const GUID kSubtypes[] = {MEDIASUBTYPE_UYVY, MEDIASUBTYPE_YUY2, MEDIASUBTYPE_PCM, MEDIASUBTYPE_RAW_AAC1,
                                   FOURCCMap(MAKEFOURCC('m', 'p', '4', 'v')), MEDIASUBTYPE_NULL,
                                   MEDIASUBTYPE_PTCF, MEDIASUBTYPE_IJPG};
  static const GUID kFormats[] = {FORMAT_VideoInfo2, FORMAT_VideoInfo, FORMAT_WaveFormatEx, FORMAT_None, GUID_NULL,
                                  FORMAT_ProxyTimecode};
  IPin* pin = Pins()[data[0] % Pins().size()];
  AM_MEDIA_TYPE mt{};
  mt.majortype = Pick(kMajors, std::size(kMajors), data[1], data + 5);
  mt.subtype = Pick(kSubtypes, std::size(kSubtypes), data[2], data + 21);
  mt.formattype = Pick(kFormats, std::size(kFormats), data[3], data + 37);
  mt.bFixedSizeSamples = data[4] & 1;
  mt.bTemporalCompression = (data[4] >> 1) & 1;
  mt.lSampleSize = data[4] >> 2;
  // The format block in a buffer of its own size, so that any read past it is seen.
  std::vector<BYTE> format(data + kHead, data + size);
  mt.cbFormat = static_cast<ULONG>(format.size());
  mt.pbFormat = format.empty() ? nullptr : format.data();
  pin->QueryAccept(&mt);
  return 0;
}
