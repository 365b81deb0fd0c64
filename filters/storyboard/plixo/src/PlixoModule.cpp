// The in-process server of the storyboard generator: its class factory and the
// set-up data that registration records (no set-up pins).
#include "Plixoerator.h"
#include "vlx/ProxyMediaTypes.h"

namespace {
const AMOVIESETUP_FILTER kFilter = {&CLSID_Plixoerator, kPlixoeratorName, MERIT_DO_NOT_USE, 0, nullptr};
}  // namespace

CFactoryTemplate g_Templates[] = {
    {kPlixoeratorName, &CLSID_Plixoerator, CPlixoerator::CreateInstance, nullptr, &kFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
