; PAYLOAD.EXE: a real-mode program that a boot sector starts, written as a DOS
; executable with its entry at 0000:0100 and turned into a flat image by zeq.
; Converted for the segment S at which boot.bin places the load image, the
; flat image sits at S:0100 and the program runs with CS = S. It checks that
; every relocated word arrived as S plus its segment's paragraph (segment
; loads, a far call, a far pointer, segment words in data), asks the BIOS for
; the base memory that holds it, prints each result on the screen through the
; BIOS and on QEMU's debug console (port E9h), and ends QEMU through its exit
; device (port F4h): 10h gives QEMU's status 33, success; 1 gives 3.
;
;   fasm payload.asm PAYLOAD.EXE
;   echo 2000 | zeq PAYLOAD.EXE PAYLOAD.BIN /Q
format MZ
entry main:start
stack main:0                            ; the boot sector's stack serves

DEBUG_CONSOLE = 0E9h
EXIT_DEVICE = 0F4h

segment main
        db      100h - $ dup 0          ; not in the flat image: it starts at the entry
start:  cld
        call    say
        db      'payload: running at CS = ', 0
        mov     ax, cs
        call    say_ax
        call    say
        db      10, 0
        mov     bp, cs                  ; S, where the boot sector put the image

        ; A segment load, checked by value and by the bytes it points at.
        mov     ax, text                ; relocated
        lea     dx, [bp + (text - main)]
        call    expect_ax
        mov     ds, ax
        cmp     word [text_signature], 'TX'
        jne     wrong_bytes
        call    say
        db      'payload: segment load: text at CS + ', 0
        mov     ax, text - main
        call    say_ax_ok

        ; A far call: the worker reports the CS it runs under.
        call    far worker:where_am_i   ; relocated
        lea     dx, [bp + (worker - main)]
        call    expect_ax
        call    say
        db      'payload: far call: worker runs at CS + ', 0
        mov     ax, worker - main
        call    say_ax_ok

        ; A far pointer in data, and segment words in data.
        mov     ax, tables              ; relocated
        lea     dx, [bp + (tables - main)]
        call    expect_ax
        mov     es, ax
        mov     ax, 35
        call    dword [es:seven_pointer] ; its segment word is relocated
        mov     dx, 42
        call    expect_ax
        mov     ax, [es:text_word]      ; relocated
        lea     dx, [bp + (text - main)]
        call    expect_ax
        mov     ax, [es:worker_word]    ; relocated
        lea     dx, [bp + (worker - main)]
        call    expect_ax
        call    say
        db      'payload: far pointer and segment words in data, ok', 10, 0

        ; A BIOS service: the base memory must hold the whole image.
        int     12h                     ; AX = base memory in KiB
        lea     dx, [bp + (image_end - main) + 3Fh]
        shr     dx, 6                   ; KiB up to the end of the image, rounded up
        cmp     ax, dx
        jb      too_little_memory
        call    say
        db      'payload: the BIOS base memory holds the image, ok', 10, 0

        call    say
        db      'payload: every relocated word arrived for ', 0
        mov     ax, cs
        call    say_ax
        call    say
        db      10, 0
        mov     al, 10h                 ; QEMU exits with status 33
        out     EXIT_DEVICE, al
        jmp     stop

; Ends the run with a failure report unless AX equals DX.
expect_ax:
        cmp     ax, dx
        jne     .wrong
        ret
.wrong: call    say
        db      'payload: FAIL: got ', 0
        call    say_ax
        call    say
        db      ', wanted ', 0
        mov     ax, dx
        call    say_ax
        call    say
        db      10, 0
        jmp     failed

too_little_memory:
        call    say
        db      'payload: FAIL: the base memory ends below the image', 10, 0
        jmp     failed
wrong_bytes:
        call    say
        db      'payload: FAIL: a segment points at the wrong bytes', 10, 0
failed: mov     al, 1                   ; QEMU exits with status 3
        out     EXIT_DEVICE, al
stop:   hlt
        jmp     stop

; Prints the zero-terminated text that follows the call, and returns behind
; it, on the debug console and through the BIOS teletype. Keeps AX.
say:    pop     si
        push    ax
.next:  lods    byte [cs:si]
        test    al, al
        jz      .done
        call    put_char
        jmp     .next
.done:  pop     ax
        push    si
        ret

; Prints AL on the debug console and the screen; a line end as CR LF there.
put_char:
        out     DEBUG_CONSOLE, al
        push    ax
        push    bx
        cmp     al, 10
        jne     .show
        mov     ax, 0E0Dh
        xor     bx, bx
        int     10h
        mov     al, 10
.show:  mov     ah, 0Eh                 ; BIOS teletype output
        xor     bx, bx
        int     10h
        pop     bx
        pop     ax
        ret

; Prints AX as four hexadecimal digits, then ", ok" and a line end.
say_ax_ok:
        call    say_ax
        call    say
        db      ', ok', 10, 0
        ret

; Prints AX as four hexadecimal digits. Keeps AX.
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
.out:   call    put_char
        pop     ax
        loop    .digit
        pop     cx
        pop     ax
        ret
        db      400h - $ dup 0          ; text starts at paragraph 40h

segment text
text_signature dw 'TX'

segment worker
where_am_i:
        mov     ax, cs
        retf
add_seven:
        add     ax, 7
        retf

segment tables
seven_pointer dd worker:add_seven       ; a far pointer: its segment word is relocated
text_word     dw text                   ; segment words
worker_word   dw worker

segment image_end                       ; the paragraph behind the image

assert text - main = 40h
assert worker - main = 41h
assert tables - main = 42h
