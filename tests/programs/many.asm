; More than 2000 relocations: a table of 2100 far pointers, alternating
; between two data segments, that the program walks with LES, adding up the
; words they point at. The word that pointer k (from 1) finds is 3 * k.
;   DX = (3 + 6 + ... + 3 * 2100) mod 10000h = 0FC26h,  CX = 0.
format MZ
entry main:start
stack main:0

COUNT = 2100

segment main
start:  mov     ax, pointers
        mov     ds, ax
        xor     si, si
        mov     cx, COUNT
        xor     dx, dx
.next:  les     di, [si]
        add     dx, [es:di]
        add     si, 4
        loop    .next
        hlt

segment pointers
repeat COUNT
  if % and 1
        dd      odd_values:((% - 1) / 2 * 2)
  else
        dd      even_values:((% - 1) / 2 * 2)
  end if
end repeat

segment odd_values
repeat COUNT / 2
        dw      (2 * % - 1) * 3
end repeat

segment even_values
repeat COUNT / 2
        dw      2 * % * 3
end repeat
