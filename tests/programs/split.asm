; Relocated words split across chunk boundaries: the immediate of a segment
; load occupies image bytes 2047 and 2048, and the segment word of a far
; pointer occupies image bytes 4095 and 4096.
;   DX = 0CAFEh (read through the split segment value),
;   AX = 2222h (returned by the routine called through the split far pointer).
format MZ
entry main:start
stack main:0

segment main
start:  db      7FEh dup 90h
        assert  $ = 7FEh
        mov     ax, data1               ; immediate at image bytes 7FFh and 800h
        mov     ds, ax
        mov     dx, [marker]
        call    dword [cs:farptr]
        hlt
        db      0FFDh - $ dup 0CCh
farptr  dd      other:routine           ; segment word at image bytes 0FFFh and 1000h
        assert  farptr = 0FFDh

segment other
routine:
        mov     ax, other
        mov     bx, cs
        sub     ax, bx
        add     ax, 2222h
        retf

segment data1
marker  dw      0CAFEh
