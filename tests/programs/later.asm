; Entry in a later segment: the code and data of the first segment lie in
; front of the code origin and are not part of the flat image. From its entry
; the program reads a word through a relocated DS and jumps far into a third
; segment.
;   AX = 0BEEFh (read through DS),  BX = 5A5Ah (set after the far jump),
;   DX = 0 (DS equals the relocated value of CS, both the same segment).
format MZ
entry second:start
stack first:0

segment first
        db      'in front of the code origin'
        dw      0DEADh
        db      40h dup 0CCh

segment second
start:  mov     ax, second
        mov     ds, ax
        mov     ax, [value]
        mov     dx, ds
        mov     cx, cs
        sub     dx, cx
        jmp     third:finish
value   dw      0BEEFh

segment third
finish: mov     bx, 5A5Ah
        hlt
