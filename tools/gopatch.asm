; GOPATCH.COM: the stand-in patch tool for DOS (format in PATCHFORMAT.md).
; Command line: /NOI DIR FILE
        org     100h

BUFSIZE equ     16384

start:
        cld
        mov     si, 81h
        call    skip_blanks
        cmp     byte [si], '/'
        jne     .dir
        mov     di, scratch
        call    copy_word
        call    skip_blanks
.dir:
        mov     di, dirbuf
        call    copy_word
        test    cx, cx
        jz      usage
        call    skip_blanks
        mov     [fileptr], si
        call    join_path               ; pathbuf = DIR\FILE
        test    cx, cx
        jz      usage

        ; Read the patch file.
        mov     dx, pathbuf
        mov     ax, 3D00h
        int     21h
        jc      no_patch
        mov     bx, ax
        mov     ah, 3Fh
        mov     cx, BUFSIZE - 1
        mov     dx, buf
        int     21h
        jc      no_patch_close
        mov     si, buf
        add     si, ax
        mov     byte [si], 0
        mov     ah, 3Eh
        int     21h

        mov     si, buf
line:
        cmp     byte [si], 0
        je      done
        mov     di, kw_create
        call    match
        je      do_create
        mov     di, kw_append
        call    match
        je      do_append
        mov     di, kw_touch
        call    match
        je      do_touch
next_line:
        mov     al, [si]
        test    al, al
        jz      done
        inc     si
        cmp     al, 10
        jne     next_line
        jmp     line

do_create:
        call    join_path
        mov     dx, pathbuf
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        jc      line_failed
        mov     bx, ax
        mov     ah, 3Eh
        int     21h
        jmp     next_line

do_touch:
        call    join_path
        mov     dx, pathbuf
        mov     ax, 3D00h
        int     21h
        jnc     .close
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        jc      line_failed
.close:
        mov     bx, ax
        mov     ah, 3Eh
        int     21h
        jmp     next_line

do_append:
        call    join_path
        cmp     byte [si], ' '
        jne     .text
        inc     si
.text:
        mov     [textptr], si
        mov     di, si
.find_end:
        mov     al, [di]
        test    al, al
        jz      .found_end
        cmp     al, 13
        je      .found_end
        cmp     al, 10
        je      .found_end
        inc     di
        jmp     .find_end
.found_end:
        mov     [textend], di
        mov     dx, pathbuf
        mov     ax, 3D01h
        int     21h
        jnc     .opened
        mov     ah, 3Ch
        xor     cx, cx
        int     21h
        jc      line_failed
.opened:
        mov     bx, ax
        mov     ax, 4202h               ; to the end
        xor     cx, cx
        xor     dx, dx
        int     21h
        mov     dx, [textptr]
        mov     cx, [textend]
        sub     cx, dx
        mov     ah, 40h
        int     21h
        mov     dx, crlf
        mov     cx, 2
        mov     ah, 40h
        int     21h
        mov     ah, 3Eh
        int     21h
        mov     si, [textend]
        jmp     next_line

line_failed:
        push    si
        mov     dx, msg_cannot
        call    print_z
        mov     dx, pathbuf
        call    print_z
        mov     dx, crlf_z
        call    print_z
        pop     si
        mov     byte [status], 3
        jmp     next_line

done:
        mov     dx, msg_patch
        call    print_z
        mov     si, [fileptr]
        mov     di, scratch
        call    copy_word
        mov     dx, scratch
        call    print_z
        mov     dx, msg_applied
        call    print_z
        mov     al, [status]
        jmp     exit

usage:
        mov     dx, msg_usage
        call    print_z
        mov     al, 1
        jmp     exit

no_patch_close:
        mov     ah, 3Eh
        int     21h
no_patch:
        mov     dx, msg_no_patch
        call    print_z
        mov     dx, pathbuf
        call    print_z
        mov     dx, crlf_z
        call    print_z
        mov     al, 2
exit:
        mov     ah, 4Ch
        int     21h

; Skips blanks and tabs at SI.
skip_blanks:
        cmp     byte [si], ' '
        je      .next
        cmp     byte [si], 9
        jne     .end
.next:
        inc     si
        jmp     skip_blanks
.end:
        ret

; Copies the word at SI (up to a blank, a control character or the end) to
; DI, zero-terminated. CX = its length; SI stays after it.
copy_word:
        xor     cx, cx
.loop:
        mov     al, [si]
        cmp     al, ' '
        jbe     .end
        mov     [di], al
        inc     si
        inc     di
        inc     cx
        jmp     .loop
.end:
        mov     byte [di], 0
        ret

; pathbuf = dirbuf, a backslash unless it ends in one, and the word at SI.
; CX = the length of the word; SI stays after it.
join_path:
        push    si
        mov     si, dirbuf
        mov     di, pathbuf
.copy:
        lodsb
        test    al, al
        jz      .copied
        stosb
        jmp     .copy
.copied:
        cmp     di, pathbuf
        je      .slash
        cmp     byte [di-1], '\'
        je      .name
.slash:
        mov     al, '\'
        stosb
.name:
        pop     si
        call    copy_word
        ret

; ZF set when the text at SI starts with the zero-terminated keyword at DI;
; SI is then after the keyword, else unchanged.
match:
        push    si
.loop:
        mov     al, [di]
        test    al, al
        jz      .yes
        cmp     al, [si]
        jne     .no
        inc     si
        inc     di
        jmp     .loop
.yes:
        add     sp, 2
        xor     al, al
        ret
.no:
        pop     si
        test    al, al
        ret

; Prints the zero-terminated text at DX on standard output.
print_z:
        mov     di, dx
        xor     cx, cx
.len:
        cmp     byte [di], 0
        je      .write
        inc     di
        inc     cx
        jmp     .len
.write:
        mov     bx, 1
        mov     ah, 40h
        int     21h
        ret

kw_create       db      'CREATE ', 0
kw_append       db      'APPEND ', 0
kw_touch        db      'TOUCH ', 0
crlf            db      13, 10
crlf_z          db      13, 10, 0
msg_usage       db      'Usage: GOPATCH /NOI DIR FILE', 13, 10, 0
msg_no_patch    db      'Cannot read patch file ', 0
msg_cannot      db      'Cannot write ', 0
msg_patch       db      'Patch ', 0
msg_applied     db      ' applied.', 13, 10, 0
status          db      0

section .bss
fileptr         resw    1
textptr         resw    1
textend         resw    1
scratch         resb    128
dirbuf          resb    128
pathbuf         resb    260
buf             resb    BUFSIZE
