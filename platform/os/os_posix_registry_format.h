// The registry store's format, apart from its files: the tree of keys and
// values the store is read into, the reader of the store's REGEDIT4 text and
// of its journal, and the writer of both. Nothing here locks, looks at the
// environment or touches a file; the store (os_posix_registry_store.cpp)
// does, and the reader's checks (os_posix_registry_reader.h) use this alone.
//
// The store text is the format registry editors export and import:
//
//   REGEDIT4
//   <blank line>
//   [HKEY_CURRENT_USER\Software\Nimbel\Korva]
//   "Installed"=dword:00000001
//   @="the unnamed value"
//   <blank line>
//
// The journal beside the store holds the changes made since the store file
// was last written, as a REGEDIT4 file that a registry editor could import
// after the store. Its header names the store it was started on, by size and
// hash, and an id of its own:
//
//   REGEDIT4
//   ; Changes made after the store of 00000000000004d2 bytes with hash
//     0f3c...e1 was written; journal 8a41...07          (one line)
//   <blank line>
//
// Then one record per open-act-close that changed something: a line
// "; change <number> <length> <check>" and the REGEDIT4 lines that make the
// change, <length> bytes ending in a blank line; numbers count from 1, all in
// hexadecimal. <check> is the CRC-32 of the journal's id (as written in the
// header), of the record's line up to the check, and of its lines, so that a
// record cut short, or left in the file by an earlier journal, never passes
// for a whole one. A reader applies the records in order up to the first one
// that is not whole and ignores the rest.
//
// A fold writes a new store and notes it in the journal as a record
// "; folded <number> <length> <check>" with the line "; into the store of
// <size> bytes with hash <hash>": a journal with such a record for the store
// file there holds nothing the store lacks, whatever its header says.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "platform/brendo/utlmemory.h"

namespace os
{
namespace regstore
{

// Lines end as registry editors write and expect them; the reader takes
// either end.
#define REGSTORE_LINE_END "\r\n"

// ---------------------------------------------------------- the tree ---

// The names of the root keys, by RegistryHive; a store read always has them.
extern const char* const HIVE_NAMES[3];

// A value lives in one block: its name with a terminator, then its data.
// The block is pchName; pData points into it.
struct Value
{
    char* pchName; // "" for the unnamed value
    uint32_t dwType;
    uint8_t* pData;
    uint32_t cbData;
};

struct Key
{
    char* pchName;
    CUtlVector<Value> values;  // in the order they were first set
    CUtlVector<Key*> children; // sorted by name, without regard to case
    // The values by name, open-addressed: a slot holds a value's index + 1,
    // or 0 when empty. A power of two, more than twice the value count; 0
    // while the key has no values.
    uint32_t* pValueSlots = nullptr;
    uint32_t nValueSlots = 0;
};

// A copy of cch characters with a terminator, from g_pMemAlloc; null when
// memory runs out.
char* CopyText(const char* pch, uint32_t cch);

// A new key without values or sub-keys (the top of a tree has the name "");
// null when memory runs out. FreeKey frees a key with all below it.
Key* NewKey(const char* pchName, uint32_t cchName);
void FreeKey(Key* pKey);

// The index of the child with this name (cchName characters at most), or
// where it would be inserted.
bool FindChild(Key* pKey, const char* pchName, uint32_t cchName, uint32_t* piAt);

// Removes a child with all below it.
void RemoveChild(Key* pKey, uint32_t iAt);

// The child with this name; creates it when asked (setting *pbCreated). Null
// when there is none, or when memory runs out.
Key* GetChild(Key* pKey, const char* pchName, uint32_t cchName, bool bCreate, bool* pbCreated);

// The index of a value by name, or -1.
int FindValue(Key* pKey, const char* pchName);

// Sets a value, keeping the place and spelling of one that exists. False,
// with the key as it was, when memory runs out.
bool SetValue(Key* pKey, const char* pchName, uint32_t dwType, const void* pData, uint32_t cbData);

void RemoveValue(Key* pKey, uint32_t iValue);

// A byte that cannot stand in a quoted line of the store, and a name that
// holds one.
bool IsControl(unsigned char ch);
bool HasControl(const char* pch);

// Checks a key path below a root: components separated by '\', none empty
// (a single trailing '\' is allowed), none longer than a key name may be,
// none holding a control character, no deeper than a key may be.
bool IsValidKeyPath(const char* pchPath);

// Walks a '\'-separated path below pKey; creates what is missing when asked.
Key* WalkPath(Key* pKey, const char* pchPath, bool bCreate, bool* pbCreated);

// ----------------------------------------------------------- the text ---

// A growing block of text; once an append fails (memory ran out, or the
// text would outgrow what the count holds) it takes no more and says so.
struct TextOut
{
    CUtlVector<char> chars;
    bool bFailed = false;

    void Append(const char* pch, uint32_t cch);
    void Append(const char* pch);
    void AppendChar(char ch) { Append(&ch, 1); }
    uint32_t Count() const { return static_cast<uint32_t>(chars.Count()); }
    const char* Text() const { return chars.Base(); }
};

// ----------------------------------------------------- the store text ---

// Parses the store text into the tree below pTop; the text of a journal
// record (bRecord) has no first line of its own. A line that is not
// understood makes the whole text count as no store, reported with its line
// in the file named; the tree then holds what came before it.
bool ParseStore(const char* pchText, uint32_t cchText, Key* pTop, bool bRecord, const char* pchFile);

// Writes the whole tree below pTop as the store's text; false when the
// writing fails. The caller purges the text.
bool WriteTree(Key* pTop, TextOut* pOut);

// A 64-bit hash of the store file's bytes, by which the journal names the
// store it was started on; MixHash is its step.
uint64_t MixHash(uint64_t n);
uint64_t HashStoreText(const char* pch, size_t cch);

// ------------------------------------------------------ the journal ---

// A journal as the store finds it.
enum JournalState
{
    JOURNAL_MISSING, // there is no journal file
    JOURNAL_CURRENT, // it was started on the store file now there: its changes are in the tree
    JOURNAL_DONE,    // it holds nothing the store lacks (no whole header, or its changes were folded into the
                     // store file now there); the next record starts it anew
    JOURNAL_FOREIGN, // it was started on another store than the file now there (one replaced or edited by
                     // hand since) and holds changes that are not applied; the next write sets it aside
};

struct JournalHeader
{
    uint64_t cubStore;
    uint64_t nStoreHash;
    uint64_t nId;
};

// The journal's header: its head, the store's size, its hash and the
// journal's id, each in 16 hexadecimal digits.
const char JOURNAL_HEAD[] = "REGEDIT4" REGSTORE_LINE_END "; Changes made after the store of ";
const char JOURNAL_BYTES[] = " bytes with hash ";
const char JOURNAL_ID[] = " was written; journal ";
const char JOURNAL_TAIL[] = REGSTORE_LINE_END REGSTORE_LINE_END;
const size_t JOURNAL_HEADER_SIZE = sizeof(JOURNAL_HEAD) - 1 + 16 + sizeof(JOURNAL_BYTES) - 1 + 16 + sizeof(JOURNAL_ID) -
                                   1 + 16 + sizeof(JOURNAL_TAIL) - 1;

// A record's line: its head, three numbers of eight digits with a space
// after the first two, and the line end; the check covers all before it.
const char RECORD_CHANGE_HEAD[] = "; change ";
const char RECORD_FOLDED_HEAD[] = "; folded ";
const size_t RECORD_CHECKED_SIZE = sizeof(RECORD_CHANGE_HEAD) - 1 + 2 * 9;
const size_t RECORD_LINE_SIZE = RECORD_CHECKED_SIZE + 8 + 2;

// The lines of a folded record: the store's size and hash.
const char FOLDED_HEAD[] = "; into the store of ";
const char FOLDED_BYTES[] = " bytes with hash ";
const char FOLDED_TAIL[] = REGSTORE_LINE_END REGSTORE_LINE_END;
const size_t FOLDED_SIZE = sizeof(FOLDED_HEAD) - 1 + 16 + sizeof(FOLDED_BYTES) - 1 + 16 + sizeof(FOLDED_TAIL) - 1;

enum RecordKind
{
    RECORD_CHANGE,
    RECORD_FOLDED,
};

struct Record
{
    RecordKind eKind;
    const char* pchText; // the lines after the record's own
    uint32_t cchText;
};

// The records of a journal, one at a time, from pch: the bytes after its
// header, or after the records already read, the first of them numbered
// nNumber. iAt is where the next record begins.
struct RecordWalk
{
    const char* pch;
    size_t cch;
    uint64_t nId;
    uint32_t nNumber;
    size_t iAt;
};

// What a journal was found to hold.
struct JournalRead
{
    JournalState eState = JOURNAL_DONE;
    uint64_t nId = 0;
    uint32_t nRecords = 0;
    uint64_t cubEnd = 0;
    uint32_t nChanges = 0;
    uint64_t cubChanges = 0;
};

void AppendJournalHeader(TextOut* pOut, const JournalHeader& header);
bool ReadJournalHeader(const char* pch, size_t cch, JournalHeader* pHeader);

// Appends a record, numbered and checked, holding cchText bytes of lines.
void AppendRecord(TextOut* pOut, RecordKind eKind, uint32_t nNumber, uint64_t nId, const char* pchText,
                  uint32_t cchText);

// The lines of a folded record for the store of cubStore bytes with hash
// nStoreHash.
void AppendFoldedLines(TextOut* pOut, uint64_t cubStore, uint64_t nStoreHash);

// The check of a record: of the journal's id, of its line up to the check,
// and of its lines.
uint32_t RecordCheck(uint64_t nId, const char* pchLine, const char* pchText, uint32_t cchText);

// The next whole record; false at the end of the records: the end of the
// text, or a record cut short, misnumbered or failing its check (bCheck; a
// walk over records already checked may skip the check).
bool NextRecord(RecordWalk* pWalk, Record* pRecord, bool bCheck);

// Applies the change records of a walk to the tree below pTop, up to the
// record numbered nLast, and counts them. False when the lines of a whole
// record cannot be read: the tree then holds part of the record, and the
// caller discards it.
bool ApplyRecords(RecordWalk* pWalk, uint32_t nLast, bool bCheck, Key* pTop, JournalRead* pRead, const char* pchFile);

// Reads a journal beside the store text of cubStore bytes with hash
// nStoreHash; when the journal belongs to that store, applies its changes to
// the tree below pTop. False as for ApplyRecords.
bool ReadJournal(const char* pch, size_t cch, uint64_t cubStore, uint64_t nStoreHash, Key* pTop, JournalRead* pRead,
                 const char* pchFile);

// ------------------------------------------------------- the changes ---

// A change being made, as the REGEDIT4 lines that make it (a journal
// record's lines), and the key of the last section line in them (empty when
// a line that needs one must first name its key).
struct Change
{
    TextOut lines;
    CUtlVector<char> key;

    void Forget();
    // Starts the section of a key, unless the last section is that key's.
    void NoteKey(const char* pchPath);
    void NoteValue(const char* pchKeyPath, const char* pchName, uint32_t dwType, const void* pData, uint32_t cbData);
    void NoteDeletedValue(const char* pchKeyPath, const char* pchName);
    // The deletion of the key at a path below a key (cchSubKey 0 for the key
    // itself).
    void NoteDeletedKey(const char* pchKeyPath, const char* pchSubKey, uint32_t cchSubKey);
};

} // namespace regstore
} // namespace os
