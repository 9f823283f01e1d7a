/* How a gauge module is laid out: four sections, no more.
 *   .text   the code and its read-only data
 *   .data   the records, the export directory, the import tables and the
 *           zero-filled data: all the simulator and the loader write into
 *   .rsrc   the resources
 *   .reloc  the relocations
 * GNU ld sets the export and import directory entries only for sections of
 * their own, so tools/finish_module.py points them into .data after the
 * link, from the symbols below in the link map. */
OUTPUT_FORMAT(pei-i386)
SECTIONS
{
  . = SIZEOF_HEADERS;
  . = ALIGN(__section_alignment__);
  .text __image_base__ + (__section_alignment__ < 0x1000 ? . : __section_alignment__) :
  {
    *(.text)
    *(SORT(.text$*))
    *(.text.*)
    *(.rdata)
    *(SORT(.rdata$*))
    *(.rodata*)
  }
  .data BLOCK(__section_alignment__) :
  {
    /* First: ld fills in the export directory's addresses as if it began
       its section, as it does when .edata is a section of its own. */
    __gauge_exports_start__ = .;
    *(.edata)
    __gauge_exports_end__ = .;
    . = ALIGN(4);
    *(.data)
    *(.data2)
    *(SORT(.data$*))
    . = ALIGN(4);
    __gauge_imports_start__ = .;
    KEEP (SORT(*)(.idata$2))
    KEEP (SORT(*)(.idata$3))
    __gauge_imports_end__ = .;
    /* The import directory's end record, written only when there are imports. */
    . = . + (__gauge_imports_end__ > __gauge_imports_start__ ? 20 : 0);
    KEEP (SORT(*)(.idata$4))
    __IAT_start__ = .;
    KEEP (SORT(*)(.idata$5))
    __IAT_end__ = .;
    KEEP (SORT(*)(.idata$6))
    KEEP (SORT(*)(.idata$7))
    *(.bss)
    *(COMMON)
  }
  .rsrc BLOCK(__section_alignment__) :
  {
    KEEP (*(.rsrc))
    KEEP (*(.rsrc$*))
  }
  .reloc BLOCK(__section_alignment__) :
  {
    *(.reloc)
  }
  /DISCARD/ :
  {
    *(.debug*)
    *(.drectve)
    *(.note.GNU-stack)
    *(.gnu.lto_*)
    *(.eh_frame*)
    *(.pdata*)
    *(.xdata*)
    *(.comment)
    *(.ctors)
    *(.dtors)
  }
}
