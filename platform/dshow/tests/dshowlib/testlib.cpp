// The test filter library: the three test filters as an in-process server.
#include "testfilters.h"

CFactoryTemplate g_Templates[] = {
    {L"Vlx Test Source", &CLSID_VlxTestSource, CreateTestSource, nullptr, &sudTestSource},
    {L"Vlx Test Transform", &CLSID_VlxTestTransform, CreateTestTransform, nullptr, &sudTestTransform},
    {L"Vlx Test Sink", &CLSID_VlxTestSink, CreateTestSink, nullptr, &sudTestSink},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
