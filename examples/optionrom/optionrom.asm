; OPTROM.EXE: a legacy PC option ROM, written as a DOS executable and turned
; into a 512-byte ROM image by zeq. The BIOS finds it by its signature, 55h
; AAh, checks that its bytes sum to 0 modulo 256, and calls its init entry at
; offset 3 far, at a segment of the BIOS's own choosing. The init hooks the
; bootstrap interrupt, INT 19h, and returns; when the BIOS then boots, the
; ROM's handler runs instead of a disk. It reports on QEMU's debug console
; (port E9h) and ends QEMU through its exit device (port F4h): 10h gives
; QEMU's status 33.
;
;   fasm optionrom.asm OPTROM.EXE
;   zeq OPTROM.EXE OPTROM.BIN
;   qemu-system-i386 -nodefaults -display none -option-rom OPTROM.BIN \
;       -chardev stdio,id=dbg -device isa-debugcon,iobase=0xe9,chardev=dbg \
;       -device isa-debug-exit,iobase=0xf4,iosize=0x04
;
; The ROM addresses everything through CS and holds no relocated word, so
; the image is the same for every segment and runs wherever the BIOS puts
; it; that is also why fasm can compute its checksum, which zeq leaves as
; it is.
format MZ
entry rom:header
stack rom:0                             ; no stack in the header: the BIOS lends its own

DEBUG_CONSOLE = 0E9h
EXIT_DEVICE = 0F4h
BLOCKS = 1                              ; the ROM's length in 512-byte blocks
BOOTSTRAP = 19h

segment rom
header: db      55h, 0AAh               ; the signature the BIOS looks for
        db      BLOCKS
        jmp     near init               ; offset 3: the init entry, called far

init:   push    ax
        push    si
        push    ds
        call    say
        db      'optrom: init called by the BIOS', 10, 0
        call    check_sum
        ; The bootstrap vector now points here, at whatever segment this is.
        xor     ax, ax
        mov     ds, ax
        cli
        mov     word [BOOTSTRAP * 4], bootstrap
        mov     [BOOTSTRAP * 4 + 2], cs
        sti
        call    say
        db      'optrom: INT 19h hooked, back to the BIOS', 10, 0
        pop     ds
        pop     si
        pop     ax
        retf

; The BIOS boots through INT 19h once every ROM has run: this ROM's handler
; takes over, which shows that the init returned and the ROM stayed where
; the BIOS put it.
bootstrap:
        call    say
        db      'optrom: the bootstrap reached the ROM', 10, 0
        call    check_sum
        mov     al, 10h                 ; QEMU exits with status 33
        out     EXIT_DEVICE, al
stop:   hlt
        jmp     stop

; Adds up the ROM through CS, as the BIOS did: a sum of 0 shows that this
; code reads its own image, at the segment it runs at.
check_sum:
        push    ax
        push    cx
        push    si
        xor     si, si
        xor     ah, ah
        mov     cx, BLOCKS * 512
.add:   add     ah, [cs:si]
        inc     si
        loop    .add
        test    ah, ah
        jnz     .bad
        call    say
        db      'optrom: its bytes sum to 0 through CS, ok', 10, 0
        pop     si
        pop     cx
        pop     ax
        ret
.bad:   call    say
        db      'optrom: FAIL: its bytes do not sum to 0 through CS', 10, 0
        mov     al, 1                   ; QEMU exits with status 3
        out     EXIT_DEVICE, al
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

        db      BLOCKS * 512 - 1 - $ dup 0
checksum db     0                       ; the balance, stored below

; Every byte of the ROM but the last, added up, and the last byte set so
; that the whole sums to 0 modulo 256.
sum = 0
repeat BLOCKS * 512 - 1
        load byte_value byte from header + % - 1
        sum = sum + byte_value
end repeat
store byte (100h - sum and 0FFh) and 0FFh at checksum

assert $ - header = BLOCKS * 512
