// In-place sorts of caller-owned arrays that carry companion arrays along, and the partition of
// flagged keys to the end of an array.  None allocates memory; all sort ascending; none is stable.
#pragma once

#include <cstdint>
#include <cstring>

#include "dsup/vekhost.h"

// Moves the flagged keys (mode 2: missing values; any other mode: zeros) to the end; the companions
// are arrays of 8-byte entries.  *flagged receives the number of flagged keys.
int kel800(int64_t n, int mode, double *keys, void *c1, void *c2, void *c3, void *c4, int64_t *flagged);
// Whether kel800 flags the key in the given mode.
inline bool kel800_flagged(int mode, double key) {
  if (mode == 2) {
    uint64_t bits;
    std::memcpy(&bits, &key, sizeof bits);
    return vek_is_missing_bits(bits);
  }
  return key == 0.0;
}
// Shell sorts with halving gaps.  Every companion may be null.
int kel801(int32_t n, double *keys, double *d1, double *d2, int32_t *i1);
int kel802(int32_t n, double *keys, double *d1, int32_t *i1, int32_t *i2, int32_t *i3, int32_t *i4);
int kel80b(int32_t n, double *keys, int32_t *i1, void **p1, void **p2);
int kel803(int32_t n, int32_t *keys, int32_t *i1);
int kel804(int64_t n, int64_t *keys);
// Three-way quicksorts.  kel805 moves its companions (arrays of 8-byte entries) from the first on:
// a companion is moved only when every earlier one is present.  kel80a moves records of the given
// width through the caller's buffer.  0, or -287 when the range stack overflows.
int kel805(int64_t n, double *keys, void *c1, void *c2, void *c3, void *c4);
int kel80a(int64_t n, double *keys, int64_t width, void *records, void *buffer);
// Radix sort of keys free of missing values, with up to three companions of 8-byte entries (each may
// be null): rows with equal keys keep their given order, and -0 comes before +0.  work holds
// kel_sort_keep_ties_words(n) 8-byte words.  0; 1 (nothing moved) when a key is a NaN or n does not
// fit the 32-bit row numbers, for the caller to sort another way.
int64_t kel_sort_keep_ties_words(int64_t n);
int kel_sort_keep_ties(int64_t n, double *keys, void *c1, void *c2, void *c3, uint64_t *work);
// The order kel_sort_keep_ties gives, without moving a key: rows[i] receives the row that goes to
// place i (n entries).  With part the missing values go behind the others in the order given
// (*missing: how many) and are no NaN to refuse.  work holds kel_sort_keep_ties_words(n) words, of
// which the sort uses the first two thirds: rows may lie in the last.  0; 2 when every row stays where it is (rows not written); 1 (rows undefined) when a key is a NaN
// or n does not fit the 32-bit rows, for the caller to sort another way.
int kel_sort_rows_keep_ties(int64_t n, const double *keys, bool part, uint32_t *rows, uint64_t *work,
                            int64_t *missing);
// The sorts above take the processor's 512-bit vectors where it has them (choice 0), never (1),
// whenever it has them (2, as 0) or then with the vector sort of the packed words at every size and
// kind of key (3); the choice before.  For tests and benchmarks of the paths.
int kel_sort_wide(int choice);
bool kel_sort_wide_available();
// How many times a node sample's sort by rows (fewer than 2^14 rows, without the wide vectors) has
// handed its keys over to the slower passes since the process began: the fast passes gave up, their
// budget of moves spent (keys crowded into few values of their top bits, or a fault).  For tests.
int64_t kel_sort_fine_handovers();
// to[i] = from[rows[i]] for n entries of 8 bytes (from and to apart), and out[i] = rows[i]: the
// gathers of the sorts' orders, with the vectors where the sorts take them.
void kel_gather_rows(int64_t n, const uint32_t *rows, const void *from, void *to);
void kel_rows_as_doubles(int64_t n, const uint32_t *rows, double *out);
// to[i] = from[order[i]] for n entries of 8 bytes, the rows given as whole doubles of 0 up.
void kel_gather_by_order(int64_t n, const double *order, const void *from, void *to);
// Whether kel_sort_keep_ties would return 0 without moving a key: no NaN, n fits, and every key
// ascending from the one before it (-0 before +0).  The sort finds that itself and returns at once;
// a caller may ask first to spare the work rows.
bool kel_sort_keep_ties_in_order(int64_t n, const double *keys);
