; WRITER.COM: the BBS taking in one message, the way it does it: the text
; with its ^Z at the end of MB.DAT, then a 256-byte directory record at the
; end of DIR.DAT that points there, each file opened and closed again. The
; record is a live message (number = its position, status blank, no R:
; header lines, so body_size = text_size) with the links a kill-flag pass
; would give it: next = its position + 1, prev = the last live record
; before it (the record before it when that one is live, else that one's
; own prev). The four characters on the command line (WRITER 0007) go into
; the text and the subject, so that the test can find the message again.
; Exit code 0 when both files are written, 1 when a DOS call fails or the
; command line or DIR.DAT is not as expected (nothing of the message
; written to DIR.DAT then).
;   nasm -f bin -o WRITER.COM writer.asm
        cpu     8086
        org     100h

start:  call    take_id
        ; The text, at the end of MB.DAT.
        mov     dx, mb_name
        call    open_at_end
        mov     [rec + 191], ax    ; text_offset: where the text starts
        mov     [rec + 193], dx
        mov     ah, 40h
        mov     cx, text_len + 1   ; the text and its ^Z
        mov     dx, text
        int     21h
        jc      fail
        cmp     ax, text_len + 1
        jne     fail
        call    close
        ; The record, at the end of DIR.DAT.
        mov     dx, dir_name
        call    open_at_end
        or      al, al             ; whole records only
        jnz     fail
        or      dh, dh             ; at most 65535 records before it
        jnz     fail
        mov     cl, ah             ; CX = records before it (size / 256)
        mov     ch, dl
        mov     ax, cx
        inc     ax
        jz      fail
        mov     [rec + 0], ax      ; number = position
        mov     [rec + 238], cx    ; prev, if the record before is live
        inc     ax
        mov     [rec + 236], ax    ; next = position + 1
        jcxz    .append            ; the first record: prev 0
        mov     ax, 4202h          ; read the record before it
        mov     cx, -1
        mov     dx, -256
        int     21h
        jc      fail
        mov     ah, 3Fh
        mov     cx, 256
        mov     dx, last
        int     21h
        jc      fail
        cmp     ax, 256
        jne     fail
        cmp     word [last + 0], 0
        jne     .append
        mov     ax, [last + 238]   ; removed: the live one before it
        mov     [rec + 238], ax
.append:
        mov     ax, 4202h
        xor     cx, cx
        xor     dx, dx
        int     21h
        jc      fail
        mov     ah, 40h
        mov     cx, 256
        mov     dx, rec
        int     21h
        jc      fail
        cmp     ax, 256
        jne     fail
        call    close
        mov     ax, 4C00h
        int     21h

fail:   mov     ah, 09h
        mov     dx, failed
        int     21h
        mov     ax, 4C01h
        int     21h

; Opens the file named at DX for reading and writing and moves to its end:
; BX = the handle, DX:AX = the file's size.
open_at_end:
        mov     ax, 3D02h
        int     21h
        jc      fail
        mov     [handle], ax
        mov     bx, ax
        mov     ax, 4202h
        xor     cx, cx
        xor     dx, dx
        int     21h
        jc      fail
        ret

close:  mov     ah, 3Eh
        mov     bx, [handle]
        int     21h
        jc      fail
        ret

; The first four characters of the command tail after its blanks (PSP 80h:
; length, then the text) into the text and the subject.
take_id:
        mov     si, 81h
        mov     cl, [80h]
        xor     ch, ch
        mov     di, si
        add     di, cx             ; DI = the end of the tail
.skip:  cmp     si, di
        jae     fail
        cmp     byte [si], ' '
        jne     .copy
        inc     si
        jmp     .skip
.copy:  mov     ax, di
        sub     ax, si
        cmp     ax, 4
        jb      fail
        mov     ax, [si]
        mov     [text_id], ax
        mov     [subject_id], ax
        mov     ax, [si + 2]
        mov     [text_id + 2], ax
        mov     [subject_id + 2], ax
        ret

mb_name  db     'MB.DAT', 0
dir_name db     'DIR.DAT', 0
failed   db     'WRITER: a DOS call failed, or DIR.DAT or the command line is not as expected'
         db     0Dh, 0Ah, '$'
text     db     'Message '
text_id  db     '0000 from the DOS writer.', 0Dh, 0Ah
text_len equ    $ - text
         db     1Ah

; The directory record (the layout is the one of lib/records.h): 25-12-15
; 12:00:00, a bulletin from QD4GHI to ALL taken in by QA1ABC.
rec:
         dw     0                  ;   0 number
         db     'B', ' ', ' '      ;   2 type, flag, status
         dw     text_len           ;   5 text_size
         dw     text_len           ;   7 body_size
         db     'ALL   '           ;   9 to_call
         times 36 db ' '           ;  15 at_address
         db     'QD4GHI'           ;  51 from_call
         times 36 db ' '           ;  57 origin_address: no R: line
         db     25, 12, 15         ;  93 date
         db     12, 0, 0           ;  96 time
subject  db     'DOS writer '      ;  99 subject, NUL padded
subject_id db   '0000'
         times 80 - ($ - subject) db 0
         times 12 db 0             ; 179 bid
         dd     0                  ; 191 text_offset
         db     25, 12, 15         ; 195 r_date = date
         db     12, 0, 0           ; 198 r_time = time
         times 16 db 0             ; 201 origin_id: no R: line
         times 10 db ' '           ; 217 spare_text
         db     'QA1ABC'           ; 227 local_call
         db     'E'                ; 233 mark
         dw     0                  ; 234 spare_word
         dw     0                  ; 236 next
         dw     0                  ; 238 prev
         times 12 db 0             ; 240 spare_tail
         dd     0                  ; 252 new_offset
rec_end:
; The assembly stops here unless the record is exactly 256 bytes long.
         times 256 - (rec_end - rec) db 0
         times (rec_end - rec) - 256 db 0

handle   dw     0
last:                              ; the record before, read (256 bytes)
