; Entry at offset 100h of the image, so the flat image starts there. Calls a
; routine through a far pointer kept in data; the routine checks that the CS
; it runs under is the relocated value of its own segment.
;   AX = 4321h,  CX = 0 (CS equals the segment),  DS:result = 4321h.
format MZ
entry main:start
stack main:0

segment main
        db      100h - $ dup 0
start:  mov     ax, main
        mov     ds, ax
        call    dword [worker_ptr]
        mov     [result], ax
        hlt
worker_ptr dd   worker:compute
result  dw      0

segment worker
compute:
        mov     ax, 4321h
        mov     bx, worker
        mov     cx, cs
        sub     cx, bx
        retf
