// The GUI build's sign of life: a small dialog made from a template in memory, so that user32
// picks the dialog font and scales it for the screen's DPI; the progress bar is drawn here.
#include <windows.h>

#include <string>
#include <vector>

#include "base/scoped_handle_win.h"
#include "base/unicode.h"
#include "report/messages.h"
#include "report/program_name.h"
#include "report/sign_of_life.h"

namespace kovra {

const bool kSignOfLifeOutlastsChildStart = true;

namespace {

constexpr int kNameId = 101, kLineId = 102, kBarId = 103;
constexpr UINT_PTR kTimerId = 1;
constexpr UINT kRefreshMs = 100;

const SignOfLifeView* g_view = nullptr;

void put_units(std::vector<WORD>& out, std::u16string_view text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// One static control, DWORD-aligned as a template item must be.
void put_static(std::vector<WORD>& out, int id, DWORD style, short y) {
  if (out.size() % 2) out.push_back(0);
  DLGITEMTEMPLATE item{};
  item.style = WS_CHILD | WS_VISIBLE | style;
  item.x = 10;
  item.y = y;
  item.cx = 200;
  item.cy = 10;
  item.id = static_cast<WORD>(id);
  const WORD* words = reinterpret_cast<const WORD*>(&item);
  out.insert(out.end(), words, words + sizeof item / sizeof(WORD));
  out.insert(out.end(), {0xFFFF, 0x0082});  // the static class
  out.push_back(0);                          // no text yet
  out.push_back(0);                          // no creation data
}

// No system menu and so no close button: the window goes away by itself.
std::vector<WORD> dialog_template() {
  std::vector<WORD> out;
  DLGTEMPLATE dialog{};
  dialog.style = WS_POPUP | WS_CAPTION | DS_CENTER | DS_SETFONT | DS_MODALFRAME;
  dialog.cdit = 3;
  dialog.cx = 220;
  dialog.cy = 56;
  const WORD* words = reinterpret_cast<const WORD*>(&dialog);
  out.insert(out.end(), words, words + sizeof dialog / sizeof(WORD));
  out.insert(out.end(), {0, 0});  // no menu, the default class
  out.push_back(0);               // the caption comes later
  out.push_back(9);               // the font, in points
  put_units(out, u"Segoe UI");
  put_static(out, kNameId, SS_LEFT | SS_NOPREFIX | SS_ENDELLIPSIS, 8);
  put_static(out, kLineId, SS_LEFT | SS_NOPREFIX, 20);
  put_static(out, kBarId, SS_OWNERDRAW, 36);
  return out;
}

void draw_bar(const DRAWITEMSTRUCT& item) {
  RECT frame = item.rcItem;
  FrameRect(item.hDC, &frame, GetSysColorBrush(COLOR_BTNSHADOW));
  InflateRect(&frame, -1, -1);
  std::uint64_t done = g_view->done->load(std::memory_order_relaxed);
  std::uint64_t total = g_view->total == 0 ? 1 : g_view->total;
  LONG width = frame.right - frame.left;
  RECT filled = frame;
  filled.right = frame.left + static_cast<LONG>(static_cast<double>(width) * (done < total ? done : total) / total);
  RECT rest = frame;
  rest.left = filled.right;
  FillRect(item.hDC, &filled, GetSysColorBrush(COLOR_HIGHLIGHT));
  FillRect(item.hDC, &rest, GetSysColorBrush(COLOR_WINDOW));
}

INT_PTR CALLBACK dialog_procedure(HWND dialog, UINT message, WPARAM, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG:
      SetTimer(dialog, kTimerId, kRefreshMs, nullptr);
      return TRUE;
    case WM_TIMER:
      InvalidateRect(GetDlgItem(dialog, kBarId), nullptr, FALSE);
      return TRUE;
    case WM_DRAWITEM:
      draw_bar(*reinterpret_cast<const DRAWITEMSTRUCT*>(lparam));
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void show_sign_of_life_until(void* stop, const SignOfLifeView& view) {
  g_view = &view;
  std::vector<WORD> layout = dialog_template();
  HWND dialog = CreateDialogIndirectParamW(GetModuleHandleW(nullptr), reinterpret_cast<LPCDLGTEMPLATEW>(layout.data()),
                                           nullptr, dialog_procedure, 0);
  if (dialog == nullptr) return;
  std::u16string name = utf8_to_utf16(program_name(view.package_name));
  std::u16string line = utf8_to_utf16(in_language(kPreparingLine));
  SetWindowTextW(dialog, wide(name.c_str()));
  SetDlgItemTextW(dialog, kNameId, wide(name.c_str()));
  SetDlgItemTextW(dialog, kLineId, wide(line.c_str()));
  ShowWindow(dialog, SW_SHOW);  // only now, with its texts
  HANDLE event = stop;
  while (MsgWaitForMultipleObjects(1, &event, FALSE, INFINITE, QS_ALLINPUT) != WAIT_OBJECT_0) {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (!IsDialogMessageW(dialog, &message)) DispatchMessageW(&message);
    }
  }
  DestroyWindow(dialog);
}

}  // namespace kovra
