// CTarvexImp: one channel of the host. Each UpdateChannelConfig reads the
// channel's XML configuration; the first complete one allocates the DMA
// buffer, publishes it in "VMSharedMem" and starts the channel controller,
// later ones change what differs; the last release stops the channel.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "vlx/ITarvexImp.h"
#include "ChannelClaim.h"
#include "ChannelConfig.h"
#include "borlix/Borlix.h"
#include "win/kernel.h"
#include "win/msxml.h"

class ChannelCtrlObj;

class CTarvexImp final : public ITarvexImp {
 public:
  static constexpr uint32_t kVmSharedMemBytes = 80;
  static constexpr uint32_t kVmRecordBytes = 20;

  // A new object with one reference.
  static HRESULT CreateInstance(REFIID riid, void** ppv);

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT nameCount, LCID lcid, DISPID* dispIds) override;
  STDMETHODIMP Invoke(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* excepInfo, UINT* argErr) override;
  STDMETHODIMP UpdateChannelConfig(VARIANT vtCfgXml) override;

  HRESULT Start();
  HRESULT Stop();
  HRESULT Update();
  void FinalRelease();
  static HRESULT XmlAttributeToString(IXMLDOMNode* node, const wchar_t* attribute, std::wstring* text);

  // What tests look at.
  int Channel() const { return m_cfg.channel; }
  bool Running() const { return m_running; }
  const ChannelConfig& Config() const { return m_cfg; }
  ChannelCtrlObj* Controller() const { return m_controller; }
  // Objects alive in this process (the server ends after the last).
  static long LiveObjects();

 private:
  CTarvexImp();
  ~CTarvexImp();
  void Publish();
  void ClearRecord();
  void ClearLeftRecords();

  std::atomic<ULONG> m_refs{1};
  ChannelConfig m_cfg;
  VARIANT m_config;
  bool m_configReceived = false;
  bool m_running = false;
  tarvex::CChannelClaim m_claim;  // held while this object serves its channel
  std::unique_ptr<CSysDmaBufAlloc> m_dma;
  uint32_t m_bufferAddress = 0, m_deviceAddress = 0, m_bufferHandle = 0;
  int m_publishedChannel = 0;  // the record this object wrote, 0 when none
  HANDLE m_sharedMem = nullptr;
  BYTE* m_sharedView = nullptr;
  ChannelCtrlObj* m_controller = nullptr;
  std::recursive_mutex m_lock;
  std::mutex m_configLock;  // the stored document, written before the object's lock is taken
};
