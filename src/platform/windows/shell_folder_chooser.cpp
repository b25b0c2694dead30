/*
 * Shows the system's folder dialog with an added check box and turns its end into one of three
 * answers. No value means the dialog could not be created or shown; a choice left at its defaults
 * means a cancel or a pick that gave no file system path; otherwise the choice carries the folder
 * and, where the box could be added, its state. COM is entered first and left last.
 */
#include "platform/shell_folder_chooser.h"

#include "platform/windows/wide_text.h"

#include <QDir>

// After windows.h:
#include <objbase.h>
#include <shobjidl.h>

namespace {

constexpr DWORD kSubfoldersCheck = 1;

template <typename T>
struct Released {
    T* pointer = nullptr;
    ~Released() {
        if (pointer != nullptr) {
            pointer->Release();
        }
    }
    // Hands out the inner pointer's address so IID_PPV_ARGS can fill it; a holder is filled once,
    // since a second fill would lose the first reference.
    T** operator&() { return &pointer; }
    T* operator->() const { return pointer; }
};

}  // namespace

std::optional<ShellFolderChoice> ChooseFolderWithShell(quintptr owner, const QString& title,
                                                       const QString& initialFolder) {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const bool comOurs = SUCCEEDED(com);
    // Declared before the interface holders, so it is destroyed after them: CoUninitialize must
    // follow the last Release. S_FALSE, COM already started on this thread, also counts as ours
    // and must be balanced; a failed start must not be.
    struct ComEnd {
        bool ours;
        ~ComEnd() {
            if (ours) {
                CoUninitialize();
            }
        }
    } comEnd{comOurs};

    Released<IFileOpenDialog> dialog;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&dialog)))) {
        return std::nullopt;
    }
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST |
                       FOS_NOCHANGEDIR);
    dialog->SetTitle(windows::Wide(title));
    Released<IFileDialogCustomize> customize;
    const bool withCheck =
        SUCCEEDED(dialog->QueryInterface(IID_PPV_ARGS(&customize))) &&
        SUCCEEDED(customize->AddCheckButton(kSubfoldersCheck, L"サブフォルダも監視する", FALSE));
    if (!initialFolder.isEmpty()) {
        Released<IShellItem> start;
        const QString native = QDir::toNativeSeparators(initialFolder);
        if (SUCCEEDED(SHCreateItemFromParsingName(windows::Wide(native), nullptr,
                                                  IID_PPV_ARGS(&start)))) {
            dialog->SetFolder(start.pointer);
        }
    }
    ShellFolderChoice choice;
    const HRESULT shown = dialog->Show(reinterpret_cast<HWND>(owner));
    // A cancel is itself a failure code, so it is picked out before the FAILED test below.
    if (shown == HRESULT_FROM_WIN32(ERROR_CANCELLED)) {
        return choice;
    }
    if (FAILED(shown)) {
        return std::nullopt;
    }
    Released<IShellItem> result;
    wchar_t* path = nullptr;
    if (FAILED(dialog->GetResult(&result)) ||
        FAILED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
        return choice;
    }
    choice.folder = QString::fromWCharArray(path);
    CoTaskMemFree(path);
    BOOL checked = FALSE;
    if (withCheck && SUCCEEDED(customize->GetCheckButtonState(kSubfoldersCheck, &checked))) {
        choice.withSubfolders = checked != FALSE;
    }
    return choice;
}
