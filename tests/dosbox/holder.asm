; HOLDER.COM: the BBS in the middle of taking in a message. Opens MB.DAT of
; the current folder, appends a text with its ^Z, and then waits for a key
; before it closes the file; without a screen no key ever comes, so the file
; stays open until the emulator is stopped. Meanwhile the emulator keeps the
; written bytes in its own buffer: only an open-file check can see this
; writer. Once the bytes are written it creates the file named on its
; command line (HOLDER D:\HELD), so that the test knows when to look.
; Exit code 0 after the key, 1 when a DOS call fails.
;   nasm -f bin -o HOLDER.COM holder.asm
        cpu     8086
        org     100h

start:  call    tail_name          ; DX = the ready file's name
        mov     [ready], dx
        mov     ax, 3D02h          ; open MB.DAT for reading and writing
        mov     dx, mb_name
        int     21h
        jc      fail
        mov     [handle], ax
        mov     bx, ax
        mov     ax, 4202h          ; to its end
        xor     cx, cx
        xor     dx, dx
        int     21h
        jc      fail
        mov     ah, 40h
        mov     bx, [handle]
        mov     cx, held_len
        mov     dx, held
        int     21h
        jc      fail
        cmp     ax, held_len
        jne     fail
        mov     ah, 3Ch            ; the ready file, created and closed
        xor     cx, cx
        mov     dx, [ready]
        int     21h
        jc      fail
        mov     bx, ax
        mov     ah, 3Eh
        int     21h
        jc      fail
        mov     ah, 09h
        mov     dx, waiting
        int     21h
        xor     ah, ah             ; wait for a key, MB.DAT still open
        int     16h
        mov     ah, 3Eh
        mov     bx, [handle]
        int     21h
        jc      fail
        mov     ax, 4C00h
        int     21h

fail:   mov     ah, 09h
        mov     dx, failed
        int     21h
        mov     ax, 4C01h
        int     21h

; The first word of the command tail (PSP 80h: length, then the text up to
; a CR) made a NUL-terminated name in place; DX points to it. An empty
; tail fails.
tail_name:
        mov     si, 81h
        mov     cl, [80h]
        xor     ch, ch
        mov     di, si
        add     di, cx             ; DI = the end of the tail
.skip:  cmp     si, di
        jae     fail
        cmp     byte [si], ' '
        jne     .word
        inc     si
        jmp     .skip
.word:  mov     dx, si
.scan:  cmp     si, di
        jae     .end
        cmp     byte [si], ' '
        je      .end
        cmp     byte [si], 0Dh
        je      .end
        inc     si
        jmp     .scan
.end:   mov     byte [si], 0
        ret

mb_name db      'MB.DAT', 0
held    db      'Held open by HOLDER.COM until the emulator stops.', 0Dh, 0Ah, 1Ah
held_len equ    $ - held
waiting db      'HOLDER: MB.DAT written and held open, waiting for a key', 0Dh, 0Ah, '$'
failed  db      'HOLDER: a DOS call failed', 0Dh, 0Ah, '$'
handle  dw      0
ready   dw      0
