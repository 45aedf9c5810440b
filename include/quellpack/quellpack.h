/* quellpack from C: lossless compression with an order-4 context model.
 *
 * The same files as the C++ interface (<quellpack/quellpack.hpp>) and the
 * quellpack program write and read. Every function works on whole byte
 * strings in memory, keeps no state between calls (calls on different
 * threads do not interfere), never prints and never lets an exception out.
 * Functions that can fail return a quellpack_status: QUELLPACK_OK, or the
 * failure, whose text quellpack_error_message gives.
 *
 *   size_t cap = quellpack_compress_bound(n), size;
 *   void* packed = malloc(cap);
 *   if (quellpack_compress(data, n, packed, cap, &size, 0) != QUELLPACK_OK) ...
 *
 * or let the library allocate: quellpack_compress_alloc, released with
 * quellpack_free.
 */
#ifndef QUELLPACK_H
#define QUELLPACK_H

#include <stddef.h>

#include "quellpack/export.h"

#ifdef __cplusplus
extern "C" {
#endif

/* What a call reports. The library's own failures keep their numbers as new
 * ones are added after them; the failures of this interface start at 100. */
typedef enum quellpack_status {
    QUELLPACK_OK = 0,
    QUELLPACK_DAMAGED = 1,          /* decompress: not a complete compressed file */
    QUELLPACK_TOO_LARGE = 2,        /* compress: 2^31 bytes or more after the capital transform */
    QUELLPACK_OUT_OF_MEMORY = 3,    /* an allocation failed */
    QUELLPACK_VERIFY_FAILED = 4,    /* compress with QUELLPACK_VERIFY: the result did not decode to the input */
    QUELLPACK_READ_FAILED = 5,      /* quellpack_compress_source: the read function failed, or ended early */
    QUELLPACK_WRITE_FAILED = 6,     /* a write function failed, or a compressor could not keep its input */
    QUELLPACK_INPUT_CHANGED = 7,    /* quellpack_compress_source: the two readings differed */
    QUELLPACK_BUFFER_TOO_SMALL = 100, /* the result does not fit the caller's buffer */
    QUELLPACK_INVALID_ARGUMENT = 101, /* a null pointer where data was needed, or an unknown flag */
    QUELLPACK_INTERNAL_ERROR = 102    /* an unexpected failure inside the library */
} quellpack_status;

/* Flags of quellpack_compress and quellpack_compress_alloc. */
enum {
    /* Decode the result in memory and compare it with the input before
     * returning (about one more decompression). */
    QUELLPACK_VERIFY = 1,
    /* End the file with the 25-byte integrity trailer (the input's length
     * and a hash of it), which quellpack_decompress then checks. Every
     * decoder of the format reads such a file. */
    QUELLPACK_CHECK = 2,
    /* Run the model on one thread, or on two (its two stages side by side).
     * Without either, two when two cores are free to the process and the
     * input is large enough to pay for the second; both together are an
     * invalid argument. The result is the same, byte for byte, either way.
     * Every callback is made on the calling thread. */
    QUELLPACK_ONE_THREAD = 4,
    QUELLPACK_TWO_THREADS = 8
};

/* The largest compressed file an input of input_size bytes can give, so
 * that a buffer of this size never fails with QUELLPACK_BUFFER_TOO_SMALL.
 * 0 when no input of that size can be compressed (2^31 bytes or more) or
 * the bound does not fit in a size_t.
 *
 * It is a guarantee, not an estimate: real data compresses to far less
 * (random bytes to about 1.02 times input_size). It follows from the coder:
 * - the capital transform turns two bytes into at most three, so the model
 *   codes m <= input_size + input_size / 2 bytes;
 * - each byte is coded in at most 5 contexts (orders 4 to 0; the order-0
 *   context holds every byte), each taking at most 2 coder decisions (a
 *   byte whose count scales to nothing is told apart by a second one);
 * - a decision narrows a range of at least 2^16 by a total of at most 2^16
 *   to at least 1, after which at most 2 output steps restore it to 2^16,
 *   and every output step writes at most one byte;
 * - the header takes 4 bytes and the final flush 4 output steps;
 * - with QUELLPACK_CHECK the trailer adds 25 bytes (always counted here).
 * Hence at most 4 + 4 + 25 + 2 * 2 * 5 * m = 33 + 20 * m bytes. */
QUELLPACK_API size_t quellpack_compress_bound(size_t input_size);

/* Compresses the input_size bytes at input into output, which has room for
 * output_capacity bytes; *output_size is set to the compressed size, 0 on
 * failure. flags: 0, or QUELLPACK_VERIFY, QUELLPACK_CHECK and one of QUELLPACK_ONE_THREAD and QUELLPACK_TWO_THREADS or-ed together. input may be NULL when input_size
 * is 0. On failure the contents of output are unspecified. */
QUELLPACK_API quellpack_status quellpack_compress(const void* input, size_t input_size, void* output,
                                                  size_t output_capacity, size_t* output_size, unsigned flags);

/* The most bytes quellpack_decompress can restore from the compressed file
 * of file_size bytes at file, read from its header, into *bound (0 on
 * failure). QUELLPACK_DAMAGED when it is too short or its count out of
 * range; a file that passes may still be refused as damaged. */
QUELLPACK_API quellpack_status quellpack_decompress_bound(const void* file, size_t file_size, size_t* bound);

/* Restores the compressed file of file_size bytes at file into output,
 * which has room for output_capacity bytes (quellpack_decompress_bound is
 * always enough); *output_size is set to the restored size, 0 on failure.
 * A file that ends with an integrity trailer (QUELLPACK_CHECK) is checked
 * against it: coded data that does not end where the trailer begins, or a
 * length or hash that does not match, is QUELLPACK_DAMAGED. Other bytes
 * after the coded data are ignored. flags: 0. Without a trailer nothing is
 * checked: a changed byte that still decodes yields other bytes. */
QUELLPACK_API quellpack_status quellpack_decompress(const void* file, size_t file_size, void* output,
                                                    size_t output_capacity, size_t* output_size, unsigned flags);

/* As quellpack_compress, into memory the library allocates: *output points
 * to the *output_size compressed bytes, to be released with quellpack_free
 * (never with another allocator's free); NULL and 0 on failure. */
QUELLPACK_API quellpack_status quellpack_compress_alloc(const void* input, size_t input_size, void** output,
                                                        size_t* output_size, unsigned flags);

/* As quellpack_decompress, into memory the library allocates; released
 * with quellpack_free. */
QUELLPACK_API quellpack_status quellpack_decompress_alloc(const void* file, size_t file_size, void** output,
                                                          size_t* output_size, unsigned flags);

/* Releases what the _alloc functions returned; NULL is ignored. */
QUELLPACK_API void quellpack_free(void* memory);

/* Streams. A decompressor restores a compressed file that arrives in
 * pieces into the caller's buffers in pieces, in memory bounded by the
 * model's:
 *
 *   quellpack_decompressor* d;
 *   if (quellpack_decompressor_new(&d, 0) != QUELLPACK_OK) ...
 *   int finished = 0;
 *   while (!finished) {       // in, n: the input at hand; last: whether it ends the file
 *       size_t used, made;
 *       quellpack_status st = quellpack_decompressor_run(d, in, n, &used, out, sizeof out, &made, last, &finished);
 *       if (st != QUELLPACK_OK) ...   // QUELLPACK_DAMAGED, QUELLPACK_OUT_OF_MEMORY
 *       consume(out, made);
 *       in += used; n -= used;        // offer the rest again; when n is 0, fetch more or set last
 *   }
 *   quellpack_decompressor_free(d);
 *
 * memory_limit caps the model's memory in bytes (0: no limit of its own). */
typedef struct quellpack_decompressor quellpack_decompressor;
QUELLPACK_API quellpack_status quellpack_decompressor_new(quellpack_decompressor** decompressor,
                                                          unsigned long long memory_limit);

/* Takes what it can of the input_size bytes at input (*input_used) and
 * writes restored bytes into output (*output_size). input_ends non-zero
 * says these are the file's last bytes: only then is a trailer checked and
 * *finished set, once every restored byte is out. A call that takes nothing
 * and writes nothing wants more input. After a failure every later call
 * returns it again. */
QUELLPACK_API quellpack_status quellpack_decompressor_run(quellpack_decompressor* decompressor, const void* input,
                                                          size_t input_size, size_t* input_used, void* output,
                                                          size_t output_capacity, size_t* output_size,
                                                          int input_ends, int* finished);

/* Releases a decompressor; NULL is ignored. */
QUELLPACK_API void quellpack_decompressor_free(quellpack_decompressor* decompressor);

/* A compressor takes its input in pieces and hands out the compressed file
 * from its first finish call on: the file's header needs the whole input
 * first, so the pieces are kept, in memory up to 64 MiB and past that in a
 * temporary file. flags as for quellpack_compress. */
typedef struct quellpack_compressor quellpack_compressor;
QUELLPACK_API quellpack_status quellpack_compressor_new(quellpack_compressor** compressor, unsigned flags,
                                                        unsigned long long memory_limit);

/* Adds the next input_size bytes: QUELLPACK_WRITE_FAILED when they cannot
 * be kept, QUELLPACK_TOO_LARGE past the format's limit. */
QUELLPACK_API quellpack_status quellpack_compressor_write(quellpack_compressor* compressor, const void* input,
                                                          size_t input_size);

/* Compresses the input on the first call, then writes the next bytes of
 * the compressed file into output: *output_size of them, 0 once all are
 * out. No write may follow. */
QUELLPACK_API quellpack_status quellpack_compressor_finish(quellpack_compressor* compressor, void* output,
                                                           size_t output_capacity, size_t* output_size);

/* Releases a compressor; NULL is ignored. */
QUELLPACK_API void quellpack_compressor_free(quellpack_compressor* compressor);

/* An input that can be read twice (a file) is compressed without a copy:
 * read fills buffer with up to capacity bytes and returns how many, 0 at the
 * end, (size_t)-1 on an error; rewind goes back to the first byte and
 * returns 0 (-1 on an error); write takes the compressed file in pieces and
 * returns 0 (-1 on an error). The input is read twice (three times with
 * QUELLPACK_VERIFY) and must hold input_size bytes both times, the same ones
 * (else QUELLPACK_READ_FAILED or QUELLPACK_INPUT_CHANGED). */
typedef size_t (*quellpack_read_fn)(void* context, void* buffer, size_t capacity);
typedef int (*quellpack_rewind_fn)(void* context);
typedef int (*quellpack_write_fn)(void* context, const void* data, size_t size);
QUELLPACK_API quellpack_status quellpack_compress_source(unsigned long long input_size, quellpack_read_fn read,
                                                         quellpack_rewind_fn rewind, void* input_context,
                                                         quellpack_write_fn write, void* output_context,
                                                         unsigned flags);

/* The fixed English text of a status (any int: "unknown error" for one it
 * does not know), as the quellpack program prints the
 * library's failures (no trailing newline); never NULL. */
QUELLPACK_API const char* quellpack_error_message(int status);

/* The linked library's version: "X.Y.Z", and X * 10000 + Y * 100 + Z. */
QUELLPACK_API const char* quellpack_version(void);
QUELLPACK_API unsigned long quellpack_version_number(void);

#ifdef __cplusplus
}
#endif

#endif
