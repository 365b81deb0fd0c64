// The in-process server of the ancillary RIFF format creator: its class
// factory and the set-up data that registration records (no pins).
#include "AncPacketToRiff.h"
#include "vlx/AncRiffFormatCreator.h"

namespace {

const AMOVIESETUP_FILTER kFilter = {&CLSID_AncPacketToRiff, kAncPacketToRiffName, MERIT_DO_NOT_USE, 0, nullptr};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kAncPacketToRiffName, &CLSID_AncPacketToRiff, CAncPacketToRiff::CreateInstance, nullptr, &kFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
