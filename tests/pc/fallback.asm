; A boot sector that says the machine booted from its disk and ends QEMU
; with status 35. Beside an option ROM that hooks the bootstrap, it never
; runs; when the BIOS skipped the ROM, the boot reaches it, and ends the run
; at once instead of leaving a machine without a boot device waiting.
;
;   fasm fallback.asm fallback.bin
format binary
use16
org 7C00h
        xor     ax, ax
        mov     ds, ax
        mov     si, text
.next:  lodsb
        test    al, al
        jz      .done
        out     0E9h, al
        jmp     .next
.done:  mov     al, 11h                 ; QEMU exits with status 35
        out     0F4h, al
stop:   hlt
        jmp     stop

text    db      'disk: booted without the option ROM', 10, 0
        db      510 - ($ - $$) dup 0
        db      55h, 0AAh
