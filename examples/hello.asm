; HELLO.EXE: a small real-mode program with relocations, the example that the
; README converts. It prints a greeting through the BIOS teletype service, the
; way firmware and boot code do, and then halts.
format MZ
entry main:start
stack main:0

segment main
        db      100h - $ dup 0          ; the entry point sits at offset 100h
start:
        mov     ax, text                ; relocated: the segment of the text
        mov     ds, ax
        mov     si, greeting
        call    far print:show          ; relocated: a far call
halt:   hlt
        jmp     halt

segment print
show:   cld
.next:  lodsb
        test    al, al
        jz      .done
        mov     ah, 0Eh                 ; BIOS teletype output
        mov     bx, 0007h
        int     10h
        jmp     .next
.done:  retf

segment text
greeting db 'Hello from a flat image', 13, 10, 0
