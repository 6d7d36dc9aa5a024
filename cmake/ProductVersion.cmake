# Stamps a product version into a program or library as an ELF note, the Linux
# counterpart of a version resource. platform/product_version reads it back.
#   nimbo_stamp_version(<target> <version text>)
function(nimbo_stamp_version target version)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_product_version.c)
  string(LENGTH "${version}" len)
  math(EXPR descsz "${len} + 1")
  file(WRITE ${out}.in
"/* Generated: product version note for ${target}. */
struct nimbo_version_note {
  unsigned int namesz, descsz, type;
  char name[8];
  char desc[(${descsz} + 3) & ~3];
};
__attribute__((section(\".note.nimbo.version\"), aligned(4), used))
static const struct nimbo_version_note nimbo_product_version = {
  6, ${descsz}, 1, \"Nimbo\", \"${version}\"
};
")
  configure_file(${out}.in ${out} COPYONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
