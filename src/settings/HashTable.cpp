/*
 * Keeps text values in an ordered std::map keyed by the exact key text. The TIndex overloads use
 * only IndexKey, so neither IndexKind nor IndexPos changes a lookup.
 */
#include "settings/HashTable.h"

namespace pagewren {

TIndex KeyIndex(const std::string& Key)
{
    return TIndex{1, 0, Key};
}

THashStringTable::THashStringTable() = default;

THashStringTable::THashStringTable(std::int32_t /*Capacity*/) {}

THashStringTable::~THashStringTable() = default;

void THashStringTable::Put(const std::string& Key, const std::string& Value)
{
    // Storing "" does nothing, so Put("k", "") after Put("k", "x") still leaves "x".
    if (Key.empty() || Value.empty())
        return;
    // Replaces an existing value rather than adding a second entry under the same key.
    m_map.insert_or_assign(Key, Value);
}

void THashStringTable::Put(const TIndex& Index, const std::string& Value)
{
    Put(Index.IndexKey, Value);
}

std::string THashStringTable::Get(const TIndex& Index) const
{
    const auto it = m_map.find(Index.IndexKey);
    return it == m_map.end() ? std::string() : it->second;
}

bool THashStringTable::ContainsKey(const std::string& Key) const
{
    return m_map.contains(Key);
}

TKeyList THashStringTable::GetKeys() const
{
    TKeyList keys;
    keys.reserve(m_map.size());
    for (const auto& entry : m_map)
        keys.push_back(entry.first);
    return keys;
}

bool THashStringTable::Remove(const std::string& Key)
{
    return m_map.erase(Key) > 0;
}

void THashStringTable::Clear()
{
    m_map.clear();
}

} // namespace pagewren
