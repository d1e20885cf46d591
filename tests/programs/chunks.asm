; An image of four 2048-byte chunks with relocated words in each. The program
; walks a table of far pointers and calls every routine; each routine checks
; that it runs under the relocated value of its own segment and returns
; 1111h times its number.
;   DX = 1111h * (1 + 2 + 3 + 4 + 5) = 0FFFFh,  BP = 5 (routines that ran).
format MZ
entry main:start
stack main:0

segment main
start:  mov     ax, main
        mov     ds, ax
        mov     si, table
        mov     cx, 5
        xor     dx, dx
        xor     bp, bp
.next:  push    cx
        push    si
        call    dword [si]
        pop     si
        pop     cx
        add     dx, ax
        inc     bp
        add     si, 4
        loop    .next
        hlt
table   dd      r1:go1, r2:go2, r3:go3, r4:go4, r5:go5

macro routine name, label, number {
segment name
        db      1500 dup 90h
label:  mov     ax, name
        mov     bx, cs
        sub     ax, bx
        add     ax, 1111h * number
        retf
}
routine r1, go1, 1
routine r2, go2, 2
routine r3, go3, 3
routine r4, go4, 4
routine r5, go5, 5
