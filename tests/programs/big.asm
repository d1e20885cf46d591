; An image of more than 64 KiB, converted after the size warning. The entry
; calls far into a segment that lies beyond the first 64 KiB, whose code loads
; DS with a relocated value from there too.
;   AX = 7E57h (read through DS),  DX = 0 (CS equals the relocated segment),
;   CX = 1234h (set after the far return).
format MZ
entry main:start
stack main:0

segment main
start:  call    far_code:work
        mov     cx, 1234h
        hlt

segment pad1
        db      8000h dup 11h
segment pad2
        db      8000h dup 22h
segment pad3
        db      1000h dup 33h

segment far_code
work:   mov     ax, far_data
        mov     ds, ax
        mov     ax, [answer]
        mov     bx, cs
        mov     dx, far_code
        sub     dx, bx
        retf

segment far_data
answer  dw      7E57h
