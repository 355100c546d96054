// Drag and drop with OLE for the native window: a data object that carries
// text or a list of files, a drop source, and reading the files of a drop.
//
// Texts are the system's bytes (platform/win32.h tells how they become
// UTF-16). COM objects here count their references and delete themselves at
// zero; Make... functions return them with one reference held by the
// caller.
#pragma once

#include <string>
#include <vector>

#include "platform/win32_api.h"

#include <ole2.h>

namespace PlaitorWin32 {

// The IUnknown part of a COM object of one interface: it answers for
// IUnknown and `Interface`, starts with one reference and deletes itself
// when the last one is released.
// COM interfaces have no virtual destructor; objects are only ever deleted
// through Release, by this class's own virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
template <class Interface, const IID& InterfaceId>
class ComObject : public Interface {
public:
    virtual ~ComObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID id, void** object) override {
        if (!object) return E_POINTER;
        if (IsEqualIID(id, IID_IUnknown) || IsEqualIID(id, InterfaceId)) {
            *object = static_cast<Interface*>(this);
            this->AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(InterlockedIncrement(&references_)); }
    ULONG STDMETHODCALLTYPE Release() override {
        LONG left = InterlockedDecrement(&references_);
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

private:
    LONG references_ = 1;
};
#pragma GCC diagnostic pop

// A data object offering a text as CF_UNICODETEXT and CF_TEXT.
IDataObject* MakeTextData(const std::string& text);

// A data object offering files as CF_HDROP (full paths, in order).
IDataObject* MakeFileData(const std::vector<std::string>& paths);

// A drop source that follows the left mouse button: the drop happens when
// it is released, Escape cancels. With `dropSoon` it lets the drag go on for
// its first two questions (so that the drag sees where the cursor is) and
// drops at the third, whatever the buttons (tests).
IDropSource* MakeDropSource(bool dropSoon = false);

// The full paths of the files among dropped data, in drop order; none for
// data without files.
std::vector<std::string> DroppedFiles(IDataObject* data);

// The path text of a full path that the system gave in UTF-16 (a drop, the
// file dialog): the form the window's logic takes paths in.
std::string PathText(const std::wstring& hostPath);

}  // namespace PlaitorWin32
