/* Layout of the static executable, added to ld.lld's default layout.
 *
 * The kernel maps file pages in aligned 64 KiB runs around each page a
 * process touches, so what counts in pktgrab's resident size is how many
 * such runs start-up and the capture loop touch, not how much they execute.
 * link-order.txt puts the functions and data they use first in their
 * sections; this script keeps the rest of what they touch beside it:
 *  - .init, .fini and the IFUNC call stubs run at start-up and on every
 *    call to memcpy and its kind, and would otherwise sit after .text, at
 *    the far end of the code that only the parameter-store client uses;
 *  - the constants and strings of everything but the HTTP/TLS client go to
 *    .rodata.hot, so that its large tables and the strings merged with them
 *    stay out of the runs the capture touches; of the TLS library, only its
 *    processor probe, a constructor that runs in every process, goes there;
 *  - the notices that only -license reads go to .rodata.cold, after every
 *    other read-only section, so that no run around a page that a capture
 *    touches reaches them.
 */
SECTIONS {
  .init : { KEEP(*(SORT_NONE(.init))) }
  .fini : { KEEP(*(SORT_NONE(.fini))) }
  .iplt : { *(.iplt) }
} INSERT BEFORE .text;

SECTIONS {
  .rodata.hot : {
    *main.cpp.o(.rodata .rodata.*)
    *libpktgrab_app.a:*(.rodata .rodata.*)
    *libpktgrab_config.a:*(.rodata .rodata.*)
    *libpktgrab_log.a:*(.rodata .rodata.*)
    *libpktgrab_base.a:*(.rodata .rodata.*)
    *libpktgrab_pcap.a:*(.rodata .rodata.*)
    *libpktgrab_sniffer.a:*(.rodata .rodata.*)
    *libpktgrab_client.a:*(.rodata .rodata.*)
    *libpcap.a:*(.rodata .rodata.*)
    *libc.a:*(.rodata .rodata.*)
    *libstdc++.a:*(.rodata.str* .rodata.cst*)
    *libgcc.a:*(.rodata .rodata.*)
    *libgcc_eh.a:*(.rodata .rodata.*)
    *libcrypto.a:*cpuid.o(.rodata .rodata.*)
  }
} INSERT BEFORE .rodata;

SECTIONS {
  .rodata.cold : { *libpktgrab_notices.a:*(.rodata .rodata.*) }
} INSERT AFTER .eh_frame;
