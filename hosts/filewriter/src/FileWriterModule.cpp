// The in-process server of the file writer: its class factory and the set-up
// data that registration records.
#include "ProxyFileWriter.h"
#include "vlx/ProxyMediaTypes.h"

namespace {

const AMOVIESETUP_MEDIATYPE kInputTypes[] = {{&MEDIATYPE_Stream, nullptr}};
const AMOVIESETUP_PIN kPins[] = {
    {kProxyFileWriterPinName, TRUE, FALSE, FALSE, FALSE, nullptr, nullptr, 1, kInputTypes},
};
const AMOVIESETUP_FILTER kFilter = {&CLSID_ProxyFileWriter, kProxyFileWriterName, MERIT_DO_NOT_USE, 1, kPins};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {kProxyFileWriterName, &CLSID_ProxyFileWriter, CProxyFileWriter::CreateInstance, nullptr, &kFilter},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
