/* The program's records (every namespace-scope and static variable of editor/, initialised or
   zeroed) gathered in one output section between two symbols, so that a host can keep them in
   its machine states as the machine keeps a DOS program's data segment in its memory. Needs the
   editor compiled (and, with LTO, linked) with -fdata-sections. Read-only data and relocated
   read-only data (.data.rel.ro) stay where they are. */
SECTIONS
{
  .maskpaint_program_records :
  {
    maskpaint_program_records_start = .;
    *(.data._ZN6editor* .data._ZZN6editor* .data._ZGVZN6editor*)
    *(.data.rel.local._ZN6editor* .data.rel.local._ZZN6editor*)
    *(.data.rel._ZN6editor* .data.rel._ZZN6editor*)
    *(.bss._ZN6editor* .bss._ZZN6editor* .bss._ZGVZN6editor*)
    maskpaint_program_records_end = .;
  }
}
INSERT AFTER .data;
