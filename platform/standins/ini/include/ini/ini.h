// A small reader of INI files (sections of key = value pairs), standing in for the outside
// INI library the radio layer reads its channel configuration with. It keeps sections and keys
// in file order, so that callers can walk them as written.
#ifndef ZJX_PLATFORM_INI_INI_H
#define ZJX_PLATFORM_INI_INI_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct ini_file ini_file;

// Reads and parses the file; null on failure (ini_error then tells why).
ini_file* ini_read(const char* path);
// The text of the last failure of ini_read in this thread.
const char* ini_error(void);
// 1 when the section exists, else 0.
int ini_has_section(const ini_file* ini, const char* section);
// Section names in file order: the first, then the next after the last one given; null at
// the end. Also makes the section the current one for the key functions.
const char* ini_first_section(ini_file* ini);
const char* ini_next_section(ini_file* ini);
// Makes the named section current; 0, or -1 when it does not exist.
int ini_select_section(ini_file* ini, const char* section);
// Keys of the current section in file order; null at the end (or with no current section).
const char* ini_first_key(ini_file* ini);
const char* ini_next_key(ini_file* ini);
// The value of a key of the current section, or fallback when there is no such key.
const char* ini_get_string(const ini_file* ini, const char* key, const char* fallback);
// Releases everything; null is accepted.
void ini_free(ini_file* ini);

#ifdef __cplusplus
}
#endif

#endif
