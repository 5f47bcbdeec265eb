// Feeds arbitrary bytes to the two settings readers: the XML form of the string table and the
// registry store's text format. Whatever one of them accepts must survive being written and read
// back unchanged. A third check holds the cache's judge of single entries to the same standard.
//
//   make fuzz && build-fuzz/fuzz/fuzz_settings_files -max_len=4096 corpus

#include "settings/HashTableXML.h"
#include "settings/RegFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace pagewren;

void checkTable(const std::string& text)
{
    THashStringTableXML table;
    try {
        table.LoadFromXML(text);
    } catch (const std::exception&) {
        return;
    }
    THashStringTableXML again;
    again.LoadFromXML(table.ToXML());
    if (again.GetKeys() != table.GetKeys())
        std::abort();
    for (const auto& key : table.GetKeys()) {
        if (again.Get(KeyIndex(key)) != table.Get(KeyIndex(key)))
            std::abort();
        // What a file gave can be stored again: the cache never refuses a loaded value.
        if (!THashStringTableXML::CanStore(key, table.Get(KeyIndex(key))))
            std::abort();
    }
}

// A key and a value as the cache's setVar gets them: whatever CanStore accepts must make a file
// that reads back to the same entry, or one value would block every later save.
void checkEntry(const std::string& bytes)
{
    const std::size_t split = bytes.find('\0');
    if (split == std::string::npos)
        return;
    const std::string key = bytes.substr(0, split);
    const std::string value = bytes.substr(split + 1);
    if (key.empty() || value.empty() || !THashStringTableXML::CanStore(key, value))
        return;
    THashStringTableXML table;
    table.CollectionName = "AppCache";
    table.Put(key, value);
    THashStringTableXML again;
    again.LoadFromXML(table.ToXML()); // throws, and so fails the run, when it is not well-formed
    if (again.GetKeys() != table.GetKeys() || again.Get(KeyIndex(key)) != value)
        std::abort();
}

void checkRegistry(const std::string& bytes)
{
    RegFile file;
    try {
        file = RegFile::parse(bytes);
    } catch (const std::exception&) {
        return;
    }
    const std::string text = file.toText();
    if (RegFile::parse(text).toText() != text)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the check, so one corpus serves all.
    const std::string bytes(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1)
        checkRegistry(bytes);
    else if (data[0] & 2)
        checkEntry(bytes);
    else
        checkTable(bytes);
    return 0;
}
