#pragma once

// Values by a key of bytes, for a great many keys: an open-addressing table of the keys' hashes, so
// that a key not held is told apart with one look at a small array, and the keys one after the other
// in one string (a string each took a fresh allocation per contestant of a long record). Its arrays
// grow into large pages (see LargeAllocator): filling the table of a record of 100,000 contestants
// took 6,200 of the 14,200 page faults of a check.

#include "LargeAllocator.h"

#include <QHashFunctions>
#include <QtGlobal>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace chouhao {

template <class Value> class KeyTable
{
public:
    static quint64 hashOf(std::string_view key) { return quint64(qHashBits(key.data(), key.size(), 0x9e3779b9U)); }
    // Asks for the slot of a key's hash ahead of its find(): with many keys the table is larger than
    // the processor's caches, and other work can be done while the slot is fetched.
    void prefetch(quint64 h) const
    {
        if (!m_slots.empty())
            __builtin_prefetch(&m_slots[size_t(h) & m_mask]);
    }
    Value* find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).find(key, hashOf(key))); }
    const Value* find(std::string_view key, quint64 h) const
    {
        if (m_values.empty())
            return nullptr;
        const quint32 tag = tagOf(h);
        for (size_t at = size_t(h) & m_mask;; at = (at + 1) & m_mask) {
            const Slot& slot = m_slots[at];
            if (slot.tag == 0)
                return nullptr;
            if (slot.tag == tag && keyOf(slot.index) == key)
                return &m_values[slot.index];
        }
    }
    // Holds the value for the key, in place of one held before.
    void put(std::string_view key, Value value)
    {
        if (Value* held = find(key)) {
            *held = std::move(value);
            return;
        }
        add(key, std::move(value));
    }
    // Holds the value unless the key is held already; whether it was held now.
    bool insert(std::string_view key, Value value)
    {
        if (find(key))
            return false;
        add(key, std::move(value));
        return true;
    }
    // Room for about `count` keys at once, rather than growing (each growth copies what is held into
    // fresh memory, which costs as much again to touch).
    void reserve(size_t count)
    {
        m_values.reserve(count);
        m_keyEnds.reserve(count);
        size_t room = 64;
        while (room < count * 2)
            room *= 2;
        if (room > m_slots.size())
            grow(room);
    }
    void clear()
    {
        m_slots.assign(m_slots.size(), Slot {});
        m_keyBytes.clear();
        m_keyEnds.clear();
        m_values.clear();
    }

private:
    struct Slot
    {
        quint32 tag = 0; // 0: empty
        quint32 index = 0;
    };
    static quint32 tagOf(quint64 h) { return quint32(h >> 32) | 1; }
    void add(std::string_view key, Value value)
    {
        if ((m_values.size() + 1) * 2 > m_slots.size())
            grow(std::max<size_t>(64, m_slots.size() * 2));
        m_keyEnds.push_back(m_keyBytes.append(key).size());
        m_values.push_back(std::move(value));
        place(hashOf(key), quint32(m_values.size() - 1));
    }
    void place(quint64 h, quint32 index)
    {
        size_t at = size_t(h) & m_mask;
        while (m_slots[at].tag != 0)
            at = (at + 1) & m_mask;
        m_slots[at] = { tagOf(h), index };
    }
    void grow(size_t room)
    {
        m_slots.assign(room, Slot {});
        m_mask = m_slots.size() - 1;
        for (size_t i = 0; i < m_values.size(); ++i)
            place(hashOf(keyOf(i)), quint32(i));
    }
    std::string_view keyOf(size_t index) const
    {
        const size_t start = index == 0 ? 0 : m_keyEnds[index - 1];
        return std::string_view(m_keyBytes).substr(start, m_keyEnds[index] - start);
    }

    std::vector<Slot, LargeAllocator<Slot>> m_slots;
    size_t m_mask = 0;
    LargeString m_keyBytes;
    std::vector<size_t, LargeAllocator<size_t>> m_keyEnds;
    std::vector<Value, LargeAllocator<Value>> m_values;
};

} // namespace chouhao
