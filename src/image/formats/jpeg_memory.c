/* Our memory manager for the JPEG reader's libjpeg side (jpeg_job.h):
 * libjpeg's, with two changes.
 *
 * Rows of a coefficient array that no data reaches: while the Huffman
 * decoder writes nothing (NothingWritten), a row that libjpeg has not handed
 * out for writing yet is handed out as the one shared zero row, which is what
 * libjpeg's zeroed row would hold; it becomes libjpeg's own only when a
 * decoder that may write asks for it. So a file whose scans end early (cut,
 * or claiming more than its data covers) neither zeroes nor keeps the rows
 * beyond its data: the arrays' memory comes from malloc, whose large blocks
 * take memory only where written. The output pass only reads.
 *
 * settings->refuse_allocations_from: requests of that many bytes or more
 * fail as libjpeg fails when malloc refuses them. */
#include <string.h>

#include "image/formats/jpeg_job.h"

/* Marker codes (jpeg_resync_to_restart's classes). */
enum { M_SOF0_CODE = 0xC0, M_RST0_CODE = 0xD0, M_RST7_CODE = 0xD7 };

static Job* JobOf(j_common_ptr cinfo) { return (Job*)cinfo->client_data; }

static void CheckAllocation(j_common_ptr cinfo, size_t bytes) {
  const size_t from = JobOf(cinfo)->settings->refuse_allocations_from;
  if (from != 0 && bytes >= from) ERREXIT1(cinfo, JERR_OUT_OF_MEMORY, 0);
}

static void* AllocSmall(j_common_ptr cinfo, int pool_id, size_t bytes) {
  CheckAllocation(cinfo, bytes);
  return (*JobOf(cinfo)->library_mem.alloc_small)(cinfo, pool_id, bytes);
}

static void* AllocLarge(j_common_ptr cinfo, int pool_id, size_t bytes) {
  CheckAllocation(cinfo, bytes);
  return (*JobOf(cinfo)->library_mem.alloc_large)(cinfo, pool_id, bytes);
}

static JSAMPARRAY AllocSamples(j_common_ptr cinfo, int pool_id, JDIMENSION per_row,
                               JDIMENSION rows) {
  CheckAllocation(cinfo, (size_t)per_row * rows * sizeof(JSAMPLE));
  return (*JobOf(cinfo)->library_mem.alloc_sarray)(cinfo, pool_id, per_row, rows);
}

static JBLOCKARRAY AllocBlocks(j_common_ptr cinfo, int pool_id, JDIMENSION per_row,
                               JDIMENSION rows) {
  CheckAllocation(cinfo, (size_t)per_row * rows * sizeof(JBLOCK));
  return (*JobOf(cinfo)->library_mem.alloc_barray)(cinfo, pool_id, per_row, rows);
}

static jvirt_barray_ptr RequestBlockArray(j_common_ptr cinfo, int pool_id, boolean pre_zero,
                                          JDIMENSION per_row, JDIMENSION rows,
                                          JDIMENSION max_access) {
  Job* job = JobOf(cinfo);
  const jvirt_barray_ptr array =
      (*job->library_mem.request_virt_barray)(cinfo, pool_id, pre_zero, per_row, rows, max_access);
  if (pre_zero && job->array_count < MAX_COMPONENTS) {
    BlockArray* a = &job->arrays[job->array_count++];
    memset(a, 0, sizeof *a);
    a->array = array;
    a->width = per_row;
    a->rows = rows;
    a->max_access = max_access;
  }
  return array;
}

/* libjpeg's realization, then our table of rows. libjpeg's table comes from
 * a read of row 0 (which zeroes that row): an array is all in memory (or
 * refused), and libjpeg hands out a part of its table of all rows (its block
 * smoothing reads a row or two past the rows it asked for). */
static void RealizeArrays(j_common_ptr cinfo) {
  Job* job = JobOf(cinfo);
  JDIMENSION widest = 0, r;
  int i;
  /* libjpeg allocates the arrays itself, not through the pointers. */
  for (i = 0; i < job->array_count; i++)
    CheckAllocation(cinfo, (size_t)job->arrays[i].width * job->arrays[i].rows * sizeof(JBLOCK));
  (*job->library_mem.realize_virt_arrays)(cinfo);
  for (i = 0; i < job->array_count; i++)
    if (job->arrays[i].width > widest) widest = job->arrays[i].width;
  if (widest == 0) return;
  job->zero_row = (JBLOCKROW)AllocLarge(cinfo, JPOOL_IMAGE, widest * sizeof(JBLOCK));
  memset(job->zero_row, 0, widest * sizeof(JBLOCK));
  for (i = 0; i < job->array_count; i++) {
    BlockArray* a = &job->arrays[i];
    const size_t n = (size_t)a->rows + a->max_access;
    if (a->rows == 0) continue;
    a->handed = (JBLOCKARRAY)AllocLarge(cinfo, JPOOL_IMAGE, n * sizeof(JBLOCKROW));
    for (r = 0; r < n; r++) a->handed[r] = job->zero_row;
    a->library_rows = (*job->library_mem.access_virt_barray)(cinfo, a->array, 0, 1, FALSE);
  }
}

static BlockArray* FindArray(Job* job, jvirt_barray_ptr array) {
  int i;
  for (i = 0; i < job->array_count; i++)
    if (job->arrays[i].array == array && job->arrays[i].handed != NULL) return &job->arrays[i];
  return NULL;
}

/* Whether the decoder writes no coefficient now, nor until its scan ends:
 * the Huffman decoder has run out of bits at a marker (JpegOutOfBits, which
 * it checks before each MCU; an arithmetic decoder does not) and only a
 * restart marker could make it go on. A marker that is valid and no RSTn
 * (EOI where the data is used up, or the next scan's) stays unread through
 * every restart until the scan ends. */
static int NothingWritten(const Job* job) {
  const struct jpeg_decompress_struct* cinfo = &job->cinfo;
  const int marker = cinfo->unread_marker;
  if (cinfo->arith_code || cinfo->entropy == NULL || !JpegOutOfBits(job)) return 0;
  return cinfo->restart_interval == 0 ||
         (marker >= M_SOF0_CODE && !(marker >= M_RST0_CODE && marker <= M_RST7_CODE));
}

static JBLOCKARRAY AccessBlocks(j_common_ptr cinfo, jvirt_barray_ptr array, JDIMENSION start_row,
                                JDIMENSION num_rows, boolean writable) {
  Job* job = JobOf(cinfo);
  BlockArray* a = FindArray(job, array);
  const JDIMENSION end_row = start_row + num_rows;
  JDIMENSION r, n;
  if (a == NULL)
    return (*job->library_mem.access_virt_barray)(cinfo, array, start_row, num_rows, writable);
  /* A writer of defined rows gets libjpeg's table; a reader always ours: the
   * block smoothing reads a row or two past the rows asked for, which in
   * libjpeg's table may be rows it never zeroed, in ours the zero row. */
  if (writable && end_row <= a->defined)
    return (*job->library_mem.access_virt_barray)(cinfo, array, start_row, num_rows, writable);
  if (!writable && end_row <= a->defined) {
    if (num_rows > a->max_access) ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
    return a->handed + start_row;
  }
  /* libjpeg's own checks of an access. */
  if (end_row > a->rows || num_rows > a->max_access || (writable && start_row > a->claimed))
    ERREXIT(cinfo, JERR_BAD_VIRTUAL_ACCESS);
  if (writable && end_row > a->claimed) a->claimed = end_row;
  if (writable && !NothingWritten(job)) {
    /* libjpeg's own rows from `defined` on (zeroed by it), as many at a
     * time as it allows. */
    while (a->defined < end_row) {
      n = end_row - a->defined < a->max_access ? end_row - a->defined : a->max_access;
      (*job->library_mem.access_virt_barray)(cinfo, array, a->defined, n, TRUE);
      for (r = a->defined; r < a->defined + n; r++) a->handed[r] = a->library_rows[r];
      a->defined += n;
    }
    return (*job->library_mem.access_virt_barray)(cinfo, array, start_row, num_rows, TRUE);
  }
  return a->handed + start_row;
}

/* Puts our memory manager in place (see above). */
void JpegUseOwnMemoryManager(Job* job) {
  struct jpeg_memory_mgr* mem = job->cinfo.mem;
  job->library_mem = *mem;
  mem->request_virt_barray = RequestBlockArray;
  mem->realize_virt_arrays = RealizeArrays;
  mem->access_virt_barray = AccessBlocks;
  if (job->settings->refuse_allocations_from != 0) {
    mem->alloc_small = AllocSmall;
    mem->alloc_large = AllocLarge;
    mem->alloc_sarray = AllocSamples;
    mem->alloc_barray = AllocBlocks;
  }
}

void JpegNoteEmptyRows(Job* job) {
  const j_decompress_ptr cinfo = &job->cinfo;
  long from = 0;
  int ci;
  if (job->array_count != cinfo->num_components) return;
  for (ci = 0; ci < cinfo->num_components; ci++) {
    const long v = cinfo->comp_info[ci].v_samp_factor;
    if (job->arrays[ci].handed == NULL) return;
    const long written = ((long)job->arrays[ci].defined + v - 1) / v;
    if (written > from) from = written;
  }
  job->empty_from = from;
}
