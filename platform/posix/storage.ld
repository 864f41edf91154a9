/* The Linux program's bulk storage in the order a run touches it, after the
   state every run uses (.bss): first what follows that state at once, then
   what starts a page of its own, then what only some runs touch at all. Each
   is an output section of its own, so that the page alignment of the second
   moves neither of the others. Added to the linker's own script, not in
   place of it. */
SECTIONS
{
  .lbss.quillfen (NOLOAD) : { *(.lbss.quillfen) }
  .lbss.quillfen.paged (NOLOAD) : { *(.lbss.quillfen.paged) }
  .lbss.quillfen.rare (NOLOAD) : { *(.lbss.quillfen.rare) }
}
INSERT BEFORE .lbss;
