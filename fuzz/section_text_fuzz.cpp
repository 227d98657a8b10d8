// Any text loaded as a section file, walked, saved and loaded again.
#include <cstddef>
#include <cstdint>
#include <string>

#include <tessera/file_struct.h>

// Reads the value of every key in every section as a string and as a number, then saves the
// structure and feeds the saved bytes back to the loader. Text the loader refuses ends the run at
// once.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);  // stops at a zero byte
    IFileStruct* file = g_LoadStructFromMemory(text.c_str());
    if (file == nullptr) return 0;
    for (HStructSection section = file->FirstSection(); section != nullptr;
         section = file->NextSection()) {
        const char* name = nullptr;
        const char* value = nullptr;
        for (HStructKey key = file->FirstKey(section, &name, &value, 1); key != nullptr;
             key = file->NextKey(section, &name, &value, 1)) {
            // Eight bytes in all, so a longer value meets the size limit passed to CopyKeyString.
            char copy[8];
            file->CopyKeyString(key, copy, sizeof copy, "");
            file->GetKeyDouble(key, 0.0);
        }
    }
    IBuffer* saved = nullptr;
    if (file->SaveToBuffer(&saved) && saved != nullptr) {
        // Copied before saved is released; c_str() then supplies the terminating zero.
        std::string again(reinterpret_cast<const char*>(saved->GetData()),
                          static_cast<size_t>(saved->GetLength()));
        saved->Release();
        IFileStruct* reloaded = g_LoadStructFromMemory(again.c_str());
        if (reloaded != nullptr) reloaded->Release();
    }
    file->Release();
    return 0;
}
