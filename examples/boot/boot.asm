; boot.bin: a 512-byte boot sector that loads a flat image made by zeq from
; the sectors behind it and starts it. The BIOS loads this sector to
; 0000:7C00 and jumps here with the boot drive in DL.
;
; The payload was converted for PAYLOAD_SEGMENT, the segment at which its
; executable's load image starts. Its flat image begins at the entry point,
; 0000:0100 in the executable, so it belongs at PAYLOAD_SEGMENT:0100, and
; that is where it is loaded and entered.
;
;   fasm boot.asm boot.bin
format binary
use16
org 7C00h

PAYLOAD_SEGMENT = 2000h
PAYLOAD_OFFSET = 0100h                  ; the entry's offset in the executable
PAYLOAD_SECTORS = 32                    ; 16 KiB, read whatever the payload's size
DEBUG_CONSOLE = 0E9h
EXIT_DEVICE = 0F4h

; The hexadecimal digits of value, written at assembly time.
macro hex_digits value, count {
        repeat count
                digit = ((value) shr (((count) - %) * 4)) and 0Fh
                if digit < 10
                        db '0' + digit
                else
                        db 'A' + digit - 10
                end if
        end repeat
}

start:  cli
        xor     ax, ax
        mov     ds, ax
        mov     ss, ax
        mov     sp, 7C00h
        sti
        cld
        mov     si, loading
        call    say
        mov     si, packet              ; BIOS extended read: DS:SI the packet
        mov     ah, 42h
        int     13h                     ; DL still holds the boot drive
        jc      disk_error
        jmp     PAYLOAD_SEGMENT:PAYLOAD_OFFSET

disk_error:
        mov     si, failed
        call    say
        mov     al, 1                   ; QEMU exits with status 3
        out     EXIT_DEVICE, al
stop:   hlt
        jmp     stop

; Prints the zero-terminated text at DS:SI.
say:    lodsb
        test    al, al
        jz      .done
        out     DEBUG_CONSOLE, al
        jmp     say
.done:  ret

packet: db      10h, 0                  ; disk address packet: size, reserved
        dw      PAYLOAD_SECTORS
        dw      PAYLOAD_OFFSET, PAYLOAD_SEGMENT
        dq      1                       ; the first sector behind this one
loading db      'boot: loading the payload to '
        hex_digits PAYLOAD_SEGMENT, 4
        db      ':'
        hex_digits PAYLOAD_OFFSET, 4
        db      10, 0
failed  db      'boot: FAIL: the disk cannot be read', 10, 0

        db      510 - ($ - $$) dup 0
        dw      0AA55h
