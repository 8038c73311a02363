; NEXTSTEP.COM: what the emulator runs between the machine's child
; programs. It hands the exit code of the program run last to the machine
; (one byte into STEP.RDY), then waits for the machine's word (one byte
; from STEP.GO): 'G' runs the next step (exit 0), anything else, or the
; machine gone (nothing to read), ends the emulator (exit 1). Both are host
; pipes; a read of one blocks the emulator in the host, so it waits without
; using the processor. The tail names their folder, with its backslash.
        org     100h

start:
        cld
        mov     ah, 4Dh                 ; the exit code of the step run last
        int     21h
        mov     [code], al
        mov     di, ready
        mov     bx, ready_name
        call    make_path
        mov     di, go
        mov     bx, go_name
        call    make_path

        mov     dx, ready
        mov     ax, 3D01h
        int     21h
        jc      quit
        mov     bx, ax
        mov     ah, 40h
        mov     cx, 1
        mov     dx, code
        int     21h
        mov     ah, 3Eh
        int     21h

        mov     dx, go
        mov     ax, 3D00h
        int     21h
        jc      quit
        mov     bx, ax
        mov     ah, 3Fh
        mov     cx, 1
        mov     dx, word_
        int     21h
        jc      quit
        push    ax
        mov     ah, 3Eh
        int     21h
        pop     ax
        cmp     ax, 1
        jne     quit
        cmp     byte [word_], 'G'
        jne     quit
        mov     ax, 4C00h
        int     21h
quit:
        mov     ax, 4C01h
        int     21h

; di = the tail's first word (its folder) followed by the name at bx, ended
; by a zero.
make_path:
        mov     si, 81h
        mov     cx, 64                  ; never past its buffer
.blank: lodsb
        cmp     al, ' '
        je      .blank
.word:  cmp     al, 0Dh
        je      .name
        cmp     al, ' '
        je      .name
        jcxz    .name
        dec     cx
        stosb
        lodsb
        jmp     .word
.name:  mov     si, bx
.copy:  lodsb
        stosb
        test    al, al
        jnz     .copy
        ret

ready_name      db      'STEP.RDY', 0
go_name         db      'STEP.GO', 0
code            db      0
word_           db      0
ready           times 80 db 0
go              times 80 db 0
