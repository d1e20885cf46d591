; Entry at 0000:0000. Loads DS and ES with relocated segment values, sums a
; table through DS, stores the sum through ES and has a routine in another
; segment, reached by a relocated far call, triple it.
;   DX = 1 + 2 + ... + 7 + 1000h = 101Ch,  AX = 3 * DX = 3054h,
;   ES:0 = 101Ch and ES:2 = 3054h.
format MZ
entry main:start
stack main:0

segment main
start:  mov     ax, numbers
        mov     ds, ax
        mov     ax, results
        mov     es, ax
        xor     si, si
        mov     cx, 8
        xor     dx, dx
.sum:   lodsw
        add     dx, ax
        loop    .sum
        mov     [es:total], dx
        call    helper:triple
        mov     [es:tripled], ax
        hlt

segment helper
triple: mov     ax, dx
        add     ax, dx
        add     ax, dx
        retf

segment numbers
        dw      1, 2, 3, 4, 5, 6, 7, 1000h

segment results
total   dw      0
tripled dw      0
