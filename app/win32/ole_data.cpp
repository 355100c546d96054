/*
 * Builds the COM objects for OLE drag and drop and reads file lists back out of dropped data.
 * MakeTextData and MakeFileData encode their input into fixed offers, one byte string per
 * clipboard format. DataObject's GetData copies an offer into fresh global memory on each request.
 * DroppedFiles goes the other way: it asks any data object for CF_HDROP, walks the list with
 * DragQueryFileW and turns each path into text through PathText.
 */
#include "win32/ole_data.h"

#include <shellapi.h>
#include <shlobj.h>

#include <cstring>

#include "platform/win32.h"

namespace PlaitorWin32 {
namespace {

// COM interfaces have no virtual destructor; each object here deletes
// itself through its own class when its last reference goes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

// One format of a data object: its clipboard format and its bytes.
struct Offer {
    CLIPFORMAT format;
    // The exact bytes handed out, including any terminator the format needs.
    std::string bytes;
};

// A read-only data object whose offers are fixed at construction; SetData, GetDataHere and advise
// sinks are refused.
class DataObject final : public ComObject<IDataObject, IID_IDataObject> {
public:
    explicit DataObject(std::vector<Offer> offers) : offers_(std::move(offers)) {}

    // IDataObject
    HRESULT STDMETHODCALLTYPE GetData(FORMATETC* wanted, STGMEDIUM* medium) override {
        if (!wanted || !medium) return E_INVALIDARG;
        const Offer* offer = Find(wanted);
        if (!offer) return DV_E_FORMATETC;
        // Each call gets its own copy, so receivers never share memory with the offer or with one
        // another.
        HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, offer->bytes.size());
        if (!memory) return E_OUTOFMEMORY;
        void* at = GlobalLock(memory);
        if (!offer->bytes.empty()) std::memcpy(at, offer->bytes.data(), offer->bytes.size());
        GlobalUnlock(memory);
        medium->tymed = TYMED_HGLOBAL;
        medium->hGlobal = memory;
        // With no release object, the receiver owns the memory and frees it with ReleaseStgMedium.
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* wanted) override {
        return wanted && Find(wanted) ? S_OK : DV_E_FORMATETC;
    }
    HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
        if (out) out->ptd = nullptr;
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** formats) override {
        if (!formats) return E_POINTER;
        *formats = nullptr;
        // Only the get direction is listed, matching SetData's refusal.
        if (direction != DATADIR_GET) return E_NOTIMPL;
        std::vector<FORMATETC> list;
        // The entries carry the same medium and aspect that Find accepts, so every format listed
        // can be fetched.
        for (const Offer& offer : offers_) list.push_back({offer.format, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL});
        return SHCreateStdEnumFmtEtc(static_cast<UINT>(list.size()), list.data(), formats);
    }
    HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
        return OLE_E_ADVISENOTSUPPORTED;
    }
    HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
    HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

private:
    const Offer* Find(const FORMATETC* wanted) const {
        // A request passes when HGLOBAL is among its media and it asks for content. The first
        // offer with the format wins; lindex and ptd are not looked at.
        if (!(wanted->tymed & TYMED_HGLOBAL) || wanted->dwAspect != DVASPECT_CONTENT) return nullptr;
        for (const Offer& offer : offers_)
            if (offer.format == wanted->cfFormat) return &offer;
        return nullptr;
    }

    std::vector<Offer> offers_;
};

class DropSource final : public ComObject<IDropSource, IID_IDropSource> {
public:
    explicit DropSource(bool dropSoon) : dropSoon_(dropSoon) {}

    HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL escape, DWORD keys) override {
        // The count goes up before the test, so the first and second calls continue and the third
        // drops, ignoring Escape and the buttons.
        if (dropSoon_) return ++questions_ >= 3 ? DRAGDROP_S_DROP : S_OK;
        if (escape) return DRAGDROP_S_CANCEL;
        // Otherwise the drop happens on the first question after the left button is up.
        return (keys & MK_LBUTTON) ? S_OK : DRAGDROP_S_DROP;
    }
    HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }

private:
    bool dropSoon_;
    int questions_ = 0;
};

#pragma GCC diagnostic pop

std::string BytesOf(const std::wstring& text) {
    // The size includes the terminating null, so "ab" gives 3 wchar_t, which is 6 bytes with
    // Windows' 2-byte wchar_t.
    return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * sizeof(wchar_t));
}

}  // namespace

IDataObject* MakeTextData(const std::string& text) {
    std::wstring wide = Platform::WideText(text);
    // CF_TEXT in the ANSI code page, characters it lacks as "?".
    int size = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // With -1 as length the size counts the terminator. If conversion fails, size is 0 and one
    // null byte still gives CF_TEXT an empty string.
    std::string ansi(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    if (size > 0) WideCharToMultiByte(CP_ACP, 0, wide.c_str(), -1, ansi.data(), size, nullptr, nullptr);
    // CF_UNICODETEXT comes first, so receivers that take the first usable format get the exact
    // text.
    return new DataObject({{CF_UNICODETEXT, BytesOf(wide)}, {CF_TEXT, ansi}});
}

IDataObject* MakeFileData(const std::vector<std::string>& paths) {
    DROPFILES header{};
    // pFiles is the offset of the path list, which starts right after the header; the zeroed drop
    // point and flag stay zero.
    header.pFiles = sizeof header;
    header.fWide = TRUE;
    std::string bytes(reinterpret_cast<const char*>(&header), sizeof header);
    for (const std::string& path : paths) bytes += BytesOf(Platform::WideText(path));
    // Each path already ends in its own null; this extra null ends the list. For "a" and "b" the
    // list is a\0 b\0 \0 in wide characters.
    bytes.append(sizeof(wchar_t), '\0');
    return new DataObject({{CF_HDROP, bytes}});
}

IDropSource* MakeDropSource(bool dropSoon) { return new DropSource(dropSoon); }

std::vector<std::string> DroppedFiles(IDataObject* data) {
    std::vector<std::string> files;
    if (!data) return files;
    FORMATETC wanted{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM medium{};
    if (FAILED(data->GetData(&wanted, &medium))) return files;
    if (medium.tymed == TYMED_HGLOBAL && medium.hGlobal) {
        auto drop = static_cast<HDROP>(medium.hGlobal);
        // Index 0xFFFFFFFF asks DragQueryFileW for the number of files.
        UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
        for (UINT i = 0; i < count; ++i) {
            UINT length = DragQueryFileW(drop, i, nullptr, 0);
            // The length leaves out the terminator, so one more character is given for it;
            // resizing to the count copied then drops it.
            std::wstring path(length + 1, L'\0');
            UINT got = DragQueryFileW(drop, i, path.data(), length + 1);
            path.resize(got);
            if (!path.empty()) files.push_back(PathText(path));
        }
    }
    // Frees the medium whatever its type, including when it is not HGLOBAL.
    ReleaseStgMedium(&medium);
    return files;
}

std::string PathText(const std::wstring& hostPath) { return Platform::NarrowText(hostPath); }

}  // namespace PlaitorWin32
