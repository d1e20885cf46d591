; ROM.EXE: a small PC firmware, written as a DOS executable and turned into a
; 64 KiB ROM image by zeq. Converted for segment F000, the image is the
; machine's BIOS: the processor starts at F000:FFF0, the reset code there
; far-jumps through a relocated segment word into start, and the firmware
; checks that every kind of relocated word arrived with the value it must have
; at F000: segment loads, a far call, a far pointer and segment words stored in
; data. It reports on QEMU's debug console (port E9h) and ends QEMU through
; its exit device (port F4h): 10h gives QEMU's status 33, success; 1 gives 3.
;
;   fasm rom.asm ROM.EXE
;   echo F000 | zeq ROM.EXE ROM.BIN /Q
;   qemu-system-i386 -bios ROM.BIN -nodefaults -display none \
;       -chardev stdio,id=dbg -device isa-debugcon,iobase=0xe9,chardev=dbg \
;       -device isa-debug-exit,iobase=0xf4,iosize=0x04
;
; The segments lie at fixed paragraphs of the load image, so each one's value
; at F000 is known here: ROM_SEGMENT plus its paragraph. Every report is
; printed from the code itself, through CS, so that a wrong conversion still
; says what went wrong instead of printing from the wrong place.
format MZ
entry boot:start
stack boot:0                            ; no stack in the header: the ROM sets its own

ROM_SEGMENT = 0F000h
DEBUG_CONSOLE = 0E9h
EXIT_DEVICE = 0F4h

segment boot
start:  jmp     short main              ; the reset code lands here
        db      10h - $ dup 90h
main:   cli
        cld
        xor     ax, ax                  ; a stack in RAM: the ROM itself is read-only
        mov     ss, ax
        mov     sp, 7000h
        call    say
        db      'rom: started from the reset vector', 10, 0

        ; A segment load: the segment of the text, checked by value and by
        ; the signature that the text segment holds.
        mov     ax, text                ; relocated
        mov     dx, ROM_SEGMENT + (text - boot)
        call    expect_ax
        mov     ds, ax
        cmp     word [text_signature], 'TX'
        jne     wrong_bytes
        call    say
        db      'rom: segment load: text at ', 0
        call    say_ax_ok

        ; A far call: the worker reports the CS it runs under.
        call    far worker:where_am_i   ; relocated
        mov     dx, ROM_SEGMENT + (worker - boot)
        call    expect_ax
        call    say
        db      'rom: far call: worker runs at ', 0
        call    say_ax_ok

        ; A far pointer kept in data: tables holds worker:add_seven.
        mov     ax, tables              ; relocated
        mov     dx, ROM_SEGMENT + (tables - boot)
        call    expect_ax
        mov     es, ax
        mov     ax, 35
        call    dword [es:seven_pointer] ; its segment word is relocated
        mov     dx, 42
        call    expect_ax
        call    say
        db      'rom: far pointer: worker:add_seven gives ', 0
        call    say_ax_ok

        ; Segment words stored in data, followed to the bytes they name.
        mov     ax, [es:text_word]      ; relocated
        mov     dx, ROM_SEGMENT + (text - boot)
        call    expect_ax
        mov     ax, [es:worker_word]    ; relocated
        mov     dx, ROM_SEGMENT + (worker - boot)
        call    expect_ax
        mov     ds, ax
        cmp     word [worker_signature], 'WK'
        jne     wrong_bytes
        call    say
        db      'rom: segment words in data: text and worker, ok', 10, 0

        call    say
        db      'rom: every relocated word arrived for F000', 10, 0
        mov     al, 10h                 ; QEMU exits with status 33
        out     EXIT_DEVICE, al
        jmp     stop

; Ends the run with a failure report unless AX equals DX.
expect_ax:
        cmp     ax, dx
        jne     .wrong
        ret
.wrong: call    say
        db      'rom: FAIL: got ', 0
        call    say_ax
        call    say
        db      ', wanted ', 0
        mov     ax, dx
        call    say_ax
        mov     al, 10
        out     DEBUG_CONSOLE, al
        jmp     failed

wrong_bytes:
        call    say
        db      'rom: FAIL: a segment points at the wrong bytes', 10, 0
failed: mov     al, 1                   ; QEMU exits with status 3
        out     EXIT_DEVICE, al
stop:   hlt
        jmp     stop

; Prints the zero-terminated text that follows the call, and returns behind it.
; Keeps AX.
say:    pop     si
        push    ax
.next:  lods    byte [cs:si]
        test    al, al
        jz      .done
        out     DEBUG_CONSOLE, al
        jmp     .next
.done:  pop     ax
        push    si
        ret

; Prints AX as four hexadecimal digits, then ", ok" and a line end.
say_ax_ok:
        call    say_ax
        call    say
        db      ', ok', 10, 0
        ret

; Prints AX as four hexadecimal digits.
say_ax: push    ax
        push    cx
        mov     cx, 4
.digit: rol     ax, 4
        push    ax
        and     al, 0Fh
        add     al, '0'
        cmp     al, '9'
        jbe     .out
        add     al, 'A' - '0' - 10
.out:   out     DEBUG_CONSOLE, al
        pop     ax
        loop    .digit
        pop     cx
        pop     ax
        ret
        db      1000h - $ dup 0FFh      ; text starts at paragraph 100h

segment text
text_signature dw 'TX'
        db      1000h - $ dup 0FFh      ; worker starts at paragraph 200h

segment worker
worker_signature dw 'WK'
where_am_i:
        mov     ax, cs
        retf
add_seven:
        add     ax, 7
        retf
        db      1000h - $ dup 0FFh      ; tables start at paragraph 300h

segment tables
seven_pointer dd worker:add_seven       ; a far pointer: its segment word is relocated
text_word     dw text                   ; segment words
worker_word   dw worker
        ; Erased ROM up to the reset code, which must sit at image offset FFF0h.
        db      (0FFF0h - (tables - boot) * 16) - $ dup 0FFh

segment reset
        jmp     boot:start              ; F000:FFF0, the reset vector: relocated
        db      10h - $ dup 0FFh

assert text - boot = 100h
assert worker - boot = 200h
assert tables - boot = 300h
assert reset - boot = 0FFFh
