; HELLO.COM from a DOS executable: a small-model program whose entry point is
; 0000:0100 and which has no relocations and no stack of its own. Its flat
; image from the entry point on is exactly a .COM program, which DOS loads at
; PSP:0100 with CS = DS = SS = the PSP's segment, so the labels below are the
; offsets that the code finds its data at.
;
;   fasm hello.asm HELLO.EXE
;   zeq HELLO.EXE HELLO.COM
format MZ
entry main:start
stack main:0                            ; no stack: DOS gives a .COM its own

segment main
        db      100h - $ dup 0          ; the PSP's place: the entry is at 100h
start:
        mov     ah, 40h                 ; DOS: write to a handle
        mov     bx, 1                   ; standard output
        mov     cx, message_length      ; by length, so that a displaced image
        mov     dx, message             ; prints something else, never this
        int     21h
        mov     ax, 4C00h               ; DOS: end with status 0
        int     21h

message db 'Hello from a .COM made by ZEQ', 13, 10
message_length = $ - message
