#pragma once

#include "settings/HashTable.h"

#include <cstdint>
#include <string>

namespace pagewren {

// The table with an XML form: a root element named CollectionName holding one element per key, in
// key order, whose text is the value.
//
// Values round-trip exactly: the text form escapes the five XML special characters and writes line
// breaks as character references (which also keeps the file on one line), and reading
// takes an entry's text as its characters, so an older file that holds references decodes them.
// An entry whose first child is markup keeps that markup as its value.
class THashStringTableXML : public THashStringTable {
public:
    // CollectionName "THashStringTable".
    THashStringTableXML();
    // CollectionName empty: the owner names the root before saving.
    explicit THashStringTableXML(std::int32_t Capacity);

    std::string CollectionName;

    // The one-line XML text: root start tag, the entries, root end tag, nothing in between.
    std::string ToXML() const;
    // Replaces all entries by those of XmlText (UTF-8 whatever its declaration says). Throws
    // Error("Could not load XML.  Are you sure it exists and is it well formed?") when it is not
    // well-formed XML, and the table is then empty.
    void LoadFromXML(const std::string& XmlText);
    // Replaces all entries by those of the file, whose encoding comes from its byte-order mark or
    // declaration (UTF-8 when it has neither). Throws FileAccessError when the file cannot be
    // read, or Error("Could not load XML from file <FileName>.  Are you sure it exists and is it
    // well formed?"); the entries are then unchanged.
    void LoadFromFile(const std::string& FileName);
    // The file form: one line of UTF-8 without byte-order mark or declaration, the root as an
    // empty-element tag when there are no entries. Throws Error("File <FileName> could not be
    // saved.") when a key or the root name is no XML name.
    std::string FileText(const std::string& FileName) const;
    // Writes FileText to the file, replacing it atomically. Returns true. Throws the errors of
    // FileText (the file is not touched) or the file-creation error.
    bool SaveToFile(const std::string& FileName) const;

    // Whether the file form can hold Key with Value: written as the file form writes it, the entry
    // reads back as exactly that entry. So Key is an XML name and Value is text XML can carry
    // (valid UTF-8 without NUL or control characters other than tab and line breaks). An entry
    // that fails this would make every SaveToFile fail. An empty Value only needs a valid Key.
    static bool CanStore(const std::string& Key, const std::string& Value);
};

} // namespace pagewren
