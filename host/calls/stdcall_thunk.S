/* Calls a module routine that should follow the Win32 calling convention.
 *
 *   void host_call(struct ModuleCall* call);      the result words land in call
 *   double host_call_f64(struct ModuleCall* call); the same, the result in st(0)
 *
 * The module runs on a stack of its own (call->stack_top), so nothing it does
 * to its stack pointer reaches the host's frames, and the host's registers
 * and exception chain wait in *call, in static memory, not on any stack. At
 * entry ebx, esi, edi and ebp hold call->poison, an address no page is
 * mapped at, and so do eax, ecx and edx: a routine that uses a register as
 * if it pointed somewhere faults, and no host address reaches it that way.
 * After the routine returns, what it left in esp, ebx, esi, edi, ebp and the
 * flags is recorded for the host to check, and everything is put back.
 *
 * An SEH record on the module's stack makes each call a recovery point: the
 * handler (module_call.cpp) records the exception and jumps to
 * host_call_recover, which returns from the innermost call in progress as if
 * the routine had returned 0.
 *
 * The offsets of ModuleCall, as module_call.h asserts them:
 */
    .set ROUTINE, 0
    .set ARGS, 4
    .set COUNT, 8
    .set STACK_TOP, 12      /* 0: stay on the current stack (a nested call) */
    .set STACK_BASE, 16     /* the TEB's StackBase while on the module's stack */
    .set STACK_LIMIT, 20    /* and its StackLimit */
    .set POISON, 24
    .set RETURNS_DOUBLE, 28
    .set OUT_EAX, 32
    .set OUT_EDX, 36
    .set STACK_LEFT, 40
    .set OUT_EBX, 44
    .set OUT_ESI, 48
    .set OUT_EDI, 52
    .set OUT_EBP, 56
    .set OUT_EFLAGS, 60
    .set FAULTED, 64
    .set HOST_EBX, 68
    .set HOST_ESI, 72
    .set HOST_EDI, 76
    .set HOST_EBP, 80
    .set HOST_ESP, 84
    .set HOST_FS0, 88
    .set TEB_BASE, 92
    .set TEB_LIMIT, 96
    .set PREVIOUS, 100
    .set FRAME, 104

    .data
    .globl _host_current_call
_host_current_call: .long 0     /* the innermost call in progress, 0 outside */
returned_eax: .long 0
routine: .long 0

    .text
    .globl _host_call
    .globl _host_call_f64
    .globl _host_call_recover
    .def _host_call; .scl 2; .type 32; .endef
    .def _host_call_f64; .scl 2; .type 32; .endef
    .def _host_call_recover; .scl 2; .type 32; .endef
_host_call:
_host_call_f64:
    movl 4(%esp), %eax
    movl %ebx, HOST_EBX(%eax)
    movl %esi, HOST_ESI(%eax)
    movl %edi, HOST_EDI(%eax)
    movl %ebp, HOST_EBP(%eax)
    movl %esp, HOST_ESP(%eax)
    movl %fs:0, %ecx
    movl %ecx, HOST_FS0(%eax)
    movl %fs:4, %ecx
    movl %ecx, TEB_BASE(%eax)
    movl %fs:8, %ecx
    movl %ecx, TEB_LIMIT(%eax)
    movl _host_current_call, %ecx
    movl %ecx, PREVIOUS(%eax)
    movl $0, FAULTED(%eax)
    movl HOST_FS0(%eax), %edx   /* the record's next: the chain as it is */
    movl STACK_TOP(%eax), %ecx
    testl %ecx, %ecx
    jz 1f
    movl %ecx, %esp             /* or, on the module's own stack, none */
    movl STACK_BASE(%eax), %ecx
    movl %ecx, %fs:4
    movl STACK_LIMIT(%eax), %ecx
    movl %ecx, %fs:8
    movl $-1, %edx
1:  pushl $_host_call_exception_handler
    pushl %edx
    movl %esp, %fs:0
    movl %esp, FRAME(%eax)      /* where esp must be once the routine returns */
    movl %eax, _host_current_call
    movl COUNT(%eax), %ecx
    movl ARGS(%eax), %esi
2:  testl %ecx, %ecx
    jz 3f
    decl %ecx
    pushl (%esi,%ecx,4)
    jmp 2b
3:  movl ROUTINE(%eax), %ecx
    movl %ecx, routine
    movl POISON(%eax), %ebx
    movl %ebx, %ecx
    movl %ebx, %edx
    movl %ebx, %esi
    movl %ebx, %edi
    movl %ebx, %ebp
    movl %ebx, %eax
    call *routine
    /* Every register is the routine's now: record them through absolute
     * addresses first. */
    movl %eax, returned_eax
    movl _host_current_call, %eax
    movl %edx, OUT_EDX(%eax)
    movl %ebx, OUT_EBX(%eax)
    movl %esi, OUT_ESI(%eax)
    movl %edi, OUT_EDI(%eax)
    movl %ebp, OUT_EBP(%eax)
    movl FRAME(%eax), %ecx
    subl %esp, %ecx             /* bytes the routine left on the stack */
    movl %ecx, STACK_LEFT(%eax)
    movl FRAME(%eax), %esp      /* a place of ours, for the flags */
    pushfl
    popl %ecx
    movl %ecx, OUT_EFLAGS(%eax)
    cld
    movl returned_eax, %ecx
    movl %ecx, OUT_EAX(%eax)
    jmp restore_host

/* From the exception handler, on whatever stack the fault left: the call
 * returns 0 (0.0 when it returns a double) and faulted is set. */
_host_call_recover:
    movl _host_current_call, %eax
    movl $1, FAULTED(%eax)
    movl $0, OUT_EAX(%eax)
    movl $0, OUT_EDX(%eax)
    movl $0, STACK_LEFT(%eax)
    cld
    fninit                      /* whatever the routine left on the x87 stack */
    cmpl $0, RETURNS_DOUBLE(%eax)
    je restore_host
    fldz

restore_host:                   /* eax: the call */
    movl HOST_FS0(%eax), %ecx
    movl %ecx, %fs:0
    movl TEB_BASE(%eax), %ecx
    movl %ecx, %fs:4
    movl TEB_LIMIT(%eax), %ecx
    movl %ecx, %fs:8
    movl PREVIOUS(%eax), %ecx
    movl %ecx, _host_current_call
    movl HOST_EBX(%eax), %ebx
    movl HOST_ESI(%eax), %esi
    movl HOST_EDI(%eax), %edi
    movl HOST_EBP(%eax), %ebp
    movl HOST_ESP(%eax), %esp
    ret
