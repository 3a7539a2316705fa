// The modal property frame over the pages of one device object (a filter, a pin, a crossbar,
// a tuner, TV audio): one tab per page, each drawn from the items the page lists, with
// "OK", "Annuler" and "Appliquer" buttons. User-interface thread only: the frame is modal.
#pragma once

#include "platform/ds/core/DeviceInterfaces.h"

#include <functional>
#include <string>

class QDialog;

namespace vcl {

// Shows the frame at (x, y) from the owner's top-left corner (the owner is the HWND of a
// window, nullptr for none) and returns when the user closes it. The caption, when empty,
// is the first page's title. lcid is accepted for the platform's signature and not used.
ds::HRESULT OleCreatePropertyFrame(ds::HWND owner, int32_t x, int32_t y, const std::string& caption,
                                   uint32_t cObjects, ds::IUnknown** objects, uint32_t cPages,
                                   const ds::CLSID* pages, uint32_t lcid);

// Lets drivers open frames of their own (their capture dialogs) through this one.
void InstallPropertyFrame();

// Tests: called with the frame once it is shown, before the user would act on it. Widgets
// are named "page<p>.item<i>" and the buttons "ok", "cancel" and "apply".
void SetPropertyFrameShownHook(std::function<void(QDialog*)> hook);

} // namespace vcl
