/* Names the C library's GLIBC_ABI_DT_RELR version among the extension's needs. The loader
 * applies packed relative relocations (DT_RELR) only to an object that names that version,
 * which a linker that packs them with --pack-dyn-relocs=relr does not add by itself; this
 * reference to the version's own symbol makes the linker add it. Linked into the extension only
 * where that is how its relocations are packed (CMakeLists.txt). */
extern char tolcore_relr_version;
__asm__(".symver tolcore_relr_version, GLIBC_ABI_DT_RELR@GLIBC_ABI_DT_RELR");

__attribute__((used, visibility("hidden"))) void* const tolcore_relr_dependency =
    &tolcore_relr_version;
