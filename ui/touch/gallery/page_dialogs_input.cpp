// The keyboard, the keypad (plain, and for timecodes with its slider), the
// input dialog, the text entry over a field of the page and a property sheet
// on the dialogs page.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "lumetra/TouchInput.h"
#include "lumetra/TouchSheet.h"
#include "page_dialogs.h"
#include "sorvaine/Sorvaine.h"
#include "win/resource.h"

namespace gallery {
namespace {

using namespace lumetra;

// The field the text entry lies over, below the page's buttons.
constexpr UINT kClipField = 790;
const CRect kClipFieldRect(20, 300, 420, 330);

// The text entry's template is the host's: the gallery supplies it as an
// application would, a bare pop-up with the edit.
const vlx::ui::ResourceTable kHostTemplates(
    {{static_cast<WORD>(kTextEntryTemplate),
      {nullptr,
       DS_SETFONT | WS_POPUP | WS_BORDER,
       0,
       L"Tahoma",
       8,
       0,
       0,
       200,
       16,
       {{L"EDIT", nullptr, static_cast<WORD>(kTextEntryEdit), WS_VISIBLE | ES_AUTOHSCROLL | WS_TABSTOP, 0, 0, 0, 200,
         16}}}}});

std::string Utf8(const CString& text) { return std::string(CStringA(text).GetString()); }

std::string Quoted(INT_PTR result, const CString& text) { return ResultText(result) + " text=\"" + Utf8(text) + "\""; }

std::string Keyboard(CPage& p) {
  CKeyboard board(L"Evening news", L"Enter File Name", &p);
  const INT_PTR result = board.DoModal();
  return Quoted(result, board.GetText());
}

// The keypad's slider notifies the keypad, not the page: printed from there.
class CPrintingKeypad : public CKeypad {
 public:
  using CKeypad::CKeypad;

 protected:
  LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
    if (message == WM_HSCROLL || message == WM_TOUCHSLIDER_RELEASED) PrintMessage("keypad", message, wParam, lParam);
    return CKeypad::WindowProc(message, wParam, lParam);
  }
};

std::string Keypad(CPage& p) {
  CKeypad pad(L"-6", L"Gain", &p, 0, 0);
  const INT_PTR result = pad.DoModal();
  return Quoted(result, pad.GetText()) + " mode=\"" + Utf8(pad.GetMode()) + "\"";
}

std::string TimecodeKeypad(CPage& p) {
  CPrintingKeypad pad(L"00:00:00:00", L"Go to", &p, 1, 1);
  pad.InitializeSlider(50, 0, 0, 100);
  const INT_PTR result = pad.DoModal();
  return Quoted(result, pad.GetText()) + " mode=\"" + Utf8(pad.GetMode()) + "\"";
}

std::string Input(CPage& p) {
  CInputDlg dlg(L"Clip name", L"Evening news", &p);
  dlg.SetLimitText(32);
  const INT_PTR result = dlg.DoModal();
  return Quoted(result, dlg.GetInputText());
}

// The page's clip field, made the first time.
CStatic& ClipField(CPage& p) {
  if (CWnd* field = p.GetDlgItem(kClipField)) return *static_cast<CStatic*>(field);
  auto* field = p.Own<CStatic>();
  field->Create(L"Evening news", kChild | WS_BORDER | SS_LEFT | SS_CENTERIMAGE, kClipFieldRect, &p, kClipField);
  field->SetFont(PlendarGetFont(IsWorkstationMode() ? 100 : 101));
  return *field;
}

std::string TextEntry(CPage& p) {
  CStatic& field = ClipField(p);
  CString text;
  field.GetWindowText(text);
  CRect target;
  field.GetWindowRect(&target);
  CTextEntryDlg entry(text, target, &p);
  const INT_PTR result = entry.DoModal();
  if (result == IDOK) field.SetWindowText(entry.m_text.GetString());
  return Quoted(result, entry.m_text);
}

// A page of the sheet with lines of text and the wizard buttons it asks
// for; a wizard button's press is printed.
class CDemoPage : public CTouchPropertyPage {
 public:
  CDemoPage(const wchar_t* name, UINT firstId, std::vector<std::wstring> lines)
      : CTouchPropertyPage(name, nullptr), m_firstId(firstId), m_lines(std::move(lines)) {}
  BOOL OnInitDialog() override {
    CTouchPropertyPage::OnInitDialog();
    const int row = IsWorkstationMode() ? 20 : 28;
    for (size_t i = 0; i < m_lines.size(); ++i) {
      auto& s = m_statics.emplace_back(std::make_unique<CStatic>());
      const int top = 8 + static_cast<int>(i) * row;
      s->Create(m_lines[i].c_str(), WS_CHILD | WS_VISIBLE | SS_LEFT, CRect(12, top, 380, top + row - 4), this,
                m_firstId + static_cast<UINT>(i));
      s->SetFont(PlendarGetFont(IsWorkstationMode() ? 100 : 101));
    }
    return TRUE;
  }
  BOOL InvokeOperations(UINT index) override {
    std::printf("wizard %s %u\n", Utf8(GetPageName()).c_str(), index);
    std::fflush(stdout);
    return TRUE;
  }

 private:
  UINT m_firstId;
  std::vector<std::wstring> m_lines;
  std::vector<std::unique_ptr<CStatic>> m_statics;
};

std::string Sheet(CPage& p) {
  CTouchPropertySheet sheet(L"Channel settings", CSize(760, 480), -1, &p);
  CDemoPage header(L"Header", 740, {L"Channel 1: Studio A, 1080i 25"});
  CDemoPage general(L"General", 700, {L"Record to: /media/clips", L"Proxy: MPEG-4, 1.5 Mbit/s"});
  CDemoPage audio(L"Audio", 710, {L"Audio: 4 tracks, 48 kHz", L"Monitor: tracks 1 and 2"});
  CDemoPage network(L"Network", 720, {L"Streaming is not licensed on this server."});
  CDemoPage import(L"Import", 730, {L"Import clips from a folder or a card."});
  for (const wchar_t* name : {L"Scan", L"Import", L"Export"}) import.AddWizardButton(name);
  network.EnablePage(FALSE);
  sheet.AddHeaderPage(&header, 40);
  for (CDemoPage* page : {&general, &audio, &network, &import}) sheet.AddPage(page);
  sheet.SetLabel(L"Channel 1");
  const INT_PTR result = sheet.DoModal();
  CTouchPropertyPage* active = sheet.GetActivePage();
  return ResultText(result) + " page=\"" + (active ? Utf8(active->GetPageName()) : std::string()) + "\"";
}

const bool registered[] = {
    RegisterDialog({"keyboard", 50, L"Keyboard", Keyboard}),
    RegisterDialog({"keypad", 60, L"Keypad", Keypad}),
    RegisterDialog({"keypad-timecode", 61, L"Keypad: timecode", TimecodeKeypad}),
    RegisterDialog({"input", 70, L"Input dialog", Input}),
    RegisterDialog({"text-entry", 71, L"Text entry", TextEntry}),
    RegisterDialog({"sheet", 80, L"Property sheet", Sheet}),
};

}  // namespace
}  // namespace gallery
